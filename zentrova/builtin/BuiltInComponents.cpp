// The definitions behind zentrova/engines/BuiltInComponents.h (see there for why the header and
// this source live in different areas).
#include <zentrova/engines/BuiltInComponents.h>

#include <zentrova/builtin/ZentrovaAudioEngineFactory.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/PlatformInfo.h>
#include <zentrova/platform/linux/LinuxPlatformInfoProvider.h>

namespace zentrova {

void BuiltInComponents::installPlatformInfoProvider() {
    PlatformInfo::setProvider(LinuxPlatformInfoProvider::getInstance());
}

std::shared_ptr<AudioEngineFactory> BuiltInComponents::createAudioEngineFactory() {
    return std::make_shared<ZentrovaAudioEngineFactory>();
}

std::shared_ptr<NodeFactory> BuiltInComponents::createNodeFactory() {
    return std::make_shared<ZentrovaNodeFactory>();
}

} // namespace zentrova
