#pragma once

#include <zentrova/graph/AudioProcessorNode.h>

#include <atomic>

namespace zentrova {

// A weighted mix of two buses for application code (not a registered type): with ratio r,
// output = input 0 x (1 - r) + input 1 x r, computed in double precision; an unconnected input
// counts as silence.
//
// Control thread: construction and setCrossfadeRatio. Audio thread: setBusFormats and process,
// which reads the ratio once per block.
class CrossfaderNode : public AudioProcessorNode {
public:
    // Two inputs, one output, ratio 0.5.
    CrossfaderNode();
    ~CrossfaderNode() override;

    // Any thread. Held to [0, 1]; NaN is refused and the current ratio kept.
    void setCrossfadeRatio(double ratio) noexcept;
    double getCrossfadeRatio() const noexcept;

    // One format on every bus; false when two set formats differ or none is set.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;

private:
    std::atomic<double> crossfadeRatio_{0.5};
    static_assert(std::atomic<double>::is_always_lock_free);
};

} // namespace zentrova
