#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/nodes/Offset.h>

namespace zentrova {

// Adds a constant offset to its input, for application code (not a registered type); an
// unconnected input counts as silence, so the output is the offset itself.
//
// Control thread: construction and setOffset. Audio thread: setBusFormat and process, which reads
// the offset once per block.
class OffsetNode : public SingleBusAudioProcessorNode {
public:
    // Throws std::invalid_argument for a NaN or infinite offset.
    explicit OffsetNode(float offset);
    ~OffsetNode() override;

    // Any thread. A NaN or infinite offset is refused and the current one kept.
    void setOffset(float offset) noexcept;
    float getOffset() const noexcept;

    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    Offset offset_;
};

} // namespace zentrova
