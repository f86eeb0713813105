// The definitions behind zentrova/engines/BuiltInComponents.h (see there for why the header and
// this source live in different areas).
#include <zentrova/engines/BuiltInComponents.h>

#include <zentrova/builtin/ZentrovaAudioEngineFactory.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/PlatformInfo.h>
#include <zentrova/platform/apple/host/ApplePlatformInfoProvider.h>

namespace zentrova {

void BuiltInComponents::installPlatformInfoProvider() {
    // The platform layer's provider: the application's private temporary directory and the main
    // bundle's resources, from the platform stand-ins.
    PlatformInfo::setProvider(ApplePlatformInfoProvider::getInstance());
}

std::shared_ptr<AudioEngineFactory> BuiltInComponents::createAudioEngineFactory() {
    return std::make_shared<ZentrovaAudioEngineFactory>();
}

std::shared_ptr<NodeFactory> BuiltInComponents::createNodeFactory() {
    return std::make_shared<ZentrovaNodeFactory>();
}

} // namespace zentrova
