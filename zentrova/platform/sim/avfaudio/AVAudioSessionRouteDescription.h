/*
 * Describes an audio route as two lists of ports, built once and then shared through shared_ptr.
 * Changing a route means making a new description, which lets holders of the old one read it
 * without a lock.
 */
#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrova::sim {

// One port of an audio route: its type text (AVAudioSessionPortSpeaker...) and its name.
class AVAudioSessionPortDescription : public NSObject {
public:
    AVAudioSessionPortDescription(std::string portType, std::string portName)
        : portType_(std::move(portType)), portName_(std::move(portName)) {}
    static std::shared_ptr<AVAudioSessionPortDescription> make(std::string portType, std::string portName) {
        // Both texts are taken by value and moved along, so temporaries reach the members without
        // being copied.
        return std::make_shared<AVAudioSessionPortDescription>(std::move(portType), std::move(portName));
    }
    const std::string& portType() const { return portType_; }
    const std::string& portName() const { return portName_; }
    const char* className() const override { return "AVAudioSessionPortDescription"; }

private:
    const std::string portType_;
    const std::string portName_;
};

using AVAudioSessionPorts = std::vector<std::shared_ptr<AVAudioSessionPortDescription>>;

// An audio route: its input and output ports in the platform's order. Immutable.
class AVAudioSessionRouteDescription : public NSObject {
public:
    AVAudioSessionRouteDescription(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs)
        : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
    // Ports are shared with the caller rather than cloned, and null entries are not filtered out.
    static std::shared_ptr<AVAudioSessionRouteDescription> make(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs) {
        return std::make_shared<AVAudioSessionRouteDescription>(std::move(inputs), std::move(outputs));
    }
    // The references live only as long as this description, so keep its shared_ptr while
    // iterating; the session may drop its own when the route changes.
    const AVAudioSessionPorts& inputs() const { return inputs_; }
    const AVAudioSessionPorts& outputs() const { return outputs_; }
    const char* className() const override { return "AVAudioSessionRouteDescription"; }

private:
    const AVAudioSessionPorts inputs_;
    const AVAudioSessionPorts outputs_;
};

} // namespace zentrova::sim
