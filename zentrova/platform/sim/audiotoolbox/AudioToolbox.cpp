/*
 * Implements the C-style audio unit calls over a fixed table of components. A caller finds a
 * component, makes an instance of it, and passes that instance to the property, lifecycle and
 * render calls, which check for null and forward to the instance's own methods. Creation and
 * disposal first ask the test controls for a fault and report to them once done.
 */
#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>

#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/audiotoolbox/ComponentInstanceRecord.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <iterator>
#include <new>

namespace zentrova::sim {

// A component handle is the address of one of these records in the table below.
struct ComponentRecord {
    AudioComponentDescription description;
};

namespace {

// Table order is search order, and the search steps from one record to the next by pointer
// arithmetic, so the records must stay in one array.
ComponentRecord gComponents[] = {
    {{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_Apple, 0, 0}},
    {{kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO, kAudioUnitManufacturer_Apple, 0, 0}},
};

// Zero in the wanted description is a wildcard.
bool fieldMatches(OSType wanted, OSType actual) { return wanted == 0 || wanted == actual; }

} // namespace

// Resumes after inComponent, or starts at the head when it is null. Asking for the output type
// with the other fields zero gives RemoteIO first, VoiceProcessingIO when that result is passed
// back, then null. A non-null inComponent must come from this table.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
    if (inDesc == nullptr)
        return nullptr;
    ComponentRecord* it = std::begin(gComponents);
    if (inComponent != nullptr)
        it = inComponent + 1;
    for (; it < std::end(gComponents); ++it) {
        const AudioComponentDescription& d = it->description;
        if (fieldMatches(inDesc->componentType, d.componentType) &&
            fieldMatches(inDesc->componentSubType, d.componentSubType) &&
            fieldMatches(inDesc->componentManufacturer, d.componentManufacturer))
            return it;
    }
    return nullptr;
}

// Once the arguments pass, the caller's handle is cleared before anything can fail, so an error
// never leaves a stale instance in it.
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    if (inComponent == nullptr || outInstance == nullptr)
        return kAudio_ParamError;
    *outInstance = nullptr;
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::InstanceNew))
        return fault;
    // The non-throwing form turns an allocation failure into a status, as callers of this
    // interface expect codes. Only the component's subtype is handed to the instance.
    auto* unit = new (std::nothrow) ComponentInstanceRecord(inComponent->description.componentSubType);
    if (unit == nullptr)
        return kAudioUnitErr_FailedInitialization;
    // Noted only after the allocation succeeded, so failed attempts are not reported as instances.
    AudioToolboxControls::noteInstanceMade(unit->subtype);
    *outInstance = unit;
    return noErr;
}

// On any error return the instance has not been deleted and still belongs to the caller. On
// success the handle is dangling and must not be used again.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    if (inInstance == nullptr)
        return kAudio_ParamError;
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::InstanceDispose))
        return fault;
    // Freeing the unit inside its own cycle would pull the cycle from under the device thread.
    if (AudioHardware::isDeviceThread() && inInstance->isRunning())
        return kAudioUnitErr_CannotDoInCurrentContext;
    delete inInstance;
    AudioToolboxControls::noteInstanceDisposed();
    return noErr;
}

// Only the unit is checked here; the data pointer and size go to the instance unchecked, as in the
// other property calls.
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    if (inUnit == nullptr)
        return kAudio_ParamError;
    return inUnit->setProperty(inID, inScope, inElement, inData, inDataSize);
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
    if (inUnit == nullptr)
        return kAudio_ParamError;
    return inUnit->getProperty(inID, inScope, inElement, outData, ioDataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void* inProcUserData) {
    if (inUnit == nullptr)
        return kAudio_ParamError;
    return inUnit->addListener(inID, inProc, inProcUserData);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc, void* inProcUserData) {
    if (inUnit == nullptr)
        return kAudio_ParamError;
    return inUnit->removeListener(inID, inProc, inProcUserData);
}

OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    return inUnit == nullptr ? kAudio_ParamError : inUnit->initialize();
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
    return inUnit == nullptr ? kAudio_ParamError : inUnit->uninitialize();
}

OSStatus AudioOutputUnitStart(AudioUnit ci) { return ci == nullptr ? kAudio_ParamError : ci->start(); }

OSStatus AudioOutputUnitStop(AudioUnit ci) { return ci == nullptr ? kAudio_ParamError : ci->stop(); }

// Pulls captured input only, from bus 1; any other bus number is refused before the instance is
// reached. The action flags and the time stamp have no effect.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) {
    (void)ioActionFlags;
    (void)inTimeStamp;
    if (inUnit == nullptr)
        return kAudio_ParamError;
    if (inOutputBusNumber != 1)
        return kAudioUnitErr_InvalidElement;
    return inUnit->renderInput(inNumberFrames, ioData);
}

} // namespace zentrova::sim
