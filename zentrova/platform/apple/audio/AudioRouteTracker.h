#pragma once

#include <zentrova/platform/sim/avfaudio/AVAudioSessionRouteDescription.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova {

class AudioEngineProtocol;
class RouteChangeDelegate;

// The first input and output port types of the route a back end recorded last, and the delegate
// told when either changes: what both back ends keep of the route.
//
// Any control thread: a small mutex, never taken on the audio thread and never held while the
// delegate is told (it may read the routes back). The delegate is held weakly.
class AudioRouteTracker {
public:
    using PortType = std::optional<std::string>;

    struct Ports {
        PortType output;
        PortType input;
    };

    // The first port's type; none for an empty list.
    static PortType firstPortType(const sim::AVAudioSessionPorts& ports);
    // The first output and input of the shared session's current route.
    static Ports sessionRoute();

    // Records the session's current route without telling the delegate.
    void recordSessionRoute();
    PortType outputType() const;
    PortType inputType() const;
    // Records a type; when it differs from the last one, the delegate is told on behalf of `engine`
    // ("None" for an absent type).
    void setOutputType(PortType type, AudioEngineProtocol& engine);
    void setInputType(PortType type, AudioEngineProtocol& engine);
    std::shared_ptr<RouteChangeDelegate> delegate() const;
    void setDelegate(std::weak_ptr<RouteChangeDelegate> delegate);

    bool isOutputA2DP() const;
    // Bluetooth A2DP or hands-free.
    bool isOutputBluetooth() const;
    // Wired headphones or Bluetooth.
    bool isUsingHeadphones() const;

private:
    mutable std::mutex mutex_;
    PortType output_;
    PortType input_;
    std::weak_ptr<RouteChangeDelegate> delegate_;
};

} // namespace zentrova
