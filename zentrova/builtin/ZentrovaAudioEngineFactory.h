#pragma once

#include <zentrova/engines/AudioEngineFactory.h>

namespace zentrova {

// The built-in engine factory (prefix "Zentrova"): lists the four engine types "Offline",
// "Realtime", "Manual" and "WebSocket" with their type information, and builds the engines this
// build holds. The start-up hands one to the object factory.
//
// A type listed here whose engine is not part of this build is refused with a runtime error that
// names it, so the caller sees why rather than an unknown type. Control thread.
class ZentrovaAudioEngineFactory : public AudioEngineFactory {
public:
    std::string getEngineTypePrefix() const override;
    std::vector<ZVAnyMap> getEngineObjectTypeInfos() const override;
    std::vector<std::string> getEngineTypes() const override;
    // Each type's information is built alone, when a listing first asks for it.
    std::vector<EngineTypeBuilder> getEngineTypeBuilders() const override;
    // The offline engine's input and output files: filePath, codec, numberOfChannels, sampleRate.
    ZVAnyMap getEngineEntryKeys(const std::string& typeName) const override;

    // "Manual"; "Offline"/"OfflineGraphRenderer", "Realtime"/"RealTimeGraphRenderer" and
    // "WebSocket" once their engines exist. Null for any other name (compared exactly).
    std::unique_ptr<ZentrovaObject> createEngine(const std::string& objectID, const std::string& typeName,
                                                 const ZVAnyMap& configuration) override;
};

} // namespace zentrova
