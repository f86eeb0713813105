#pragma once

#include <string>

namespace zentrova {

class ZVAudioEngine;

// Told of new route port types, on the thread on which the back end reports the change.
class ZVAudioEngineDelegate {
public:
    virtual ~ZVAudioEngineDelegate() = default;
    virtual void inputRouteChanged(ZVAudioEngine& engine, const std::string& portType) = 0;
    virtual void outputRouteChanged(ZVAudioEngine& engine, const std::string& portType) = 0;
};

} // namespace zentrova
