#pragma once

#include <memory>

namespace zentrova {

class AudioEngineFactory;
class NodeFactory;

// What only the top area (zentrova/builtin/) knows, for the SDK start-up: the built-in engine and
// node factories, whose tables name classes of every area (nodes, media, network, the platform
// layer), and this build's platform information provider.
//
// Declared here and defined in zentrova/builtin/BuiltInComponents.cpp: a link-time seam. The
// start-up calls down into this header, the linker finds the definitions in the library's top
// area, and no source of the engines or below includes a higher area. There is one definition per
// build; nothing is registered at run time.
//
// Control thread, during start-up.
class BuiltInComponents {
public:
    BuiltInComponents() = delete;

    // Makes this build's PlatformInfoProvider the one `PlatformInfo` answers from.
    static void installPlatformInfoProvider();

    // The built-in engine factory (prefix "Zentrova"), new on each call.
    static std::shared_ptr<AudioEngineFactory> createAudioEngineFactory();

    // The built-in node factory (prefix "Zentrova"), new on each call, its types registered in the
    // fixed order of the built-in table.
    static std::shared_ptr<NodeFactory> createNodeFactory();
};

} // namespace zentrova
