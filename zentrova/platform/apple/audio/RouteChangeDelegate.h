#pragma once

#include <string>

namespace zentrova {

class AudioEngineProtocol;

// Told when a back end records a new first input or output port type ("None" when the route has
// no such port). Called on the thread that recorded the route (a notification's thread).
class RouteChangeDelegate {
public:
    virtual ~RouteChangeDelegate() = default;
    virtual void inputRouteChanged(AudioEngineProtocol& engine, const std::string& portType) = 0;
    virtual void outputRouteChanged(AudioEngineProtocol& engine, const std::string& portType) = 0;
};

} // namespace zentrova
