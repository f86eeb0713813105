#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>

namespace zentrova {

// The built-in node "Zentrova.Mute": passes its input through unchanged, or outputs silence while
// "isMuted" is true. The switch is hard (no fade). The actions "mute" and "unmute" are answered by
// the node itself and are not listed among its actions.
//
// Control thread: construction, the property, the actions and the typed accessors. Audio thread:
// setBusFormat and process, which reads the flag once per block.
class MuteNode : public SingleBusAudioProcessorNode {
public:
    // The configuration is not read.
    explicit MuteNode(const ZVAnyMap& config);
    ~MuteNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    void setIsMuted(bool muted) noexcept;
    bool getIsMuted() const noexcept;

    // "mute" and "unmute" (parameters ignored) answer success with an empty value; the rest goes to
    // the base.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;

private:
    std::atomic<bool> isMuted_{false};
};

} // namespace zentrova
