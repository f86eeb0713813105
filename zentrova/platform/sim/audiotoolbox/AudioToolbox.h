#pragma once

#include <cstddef>
#include <cstdint>

// The C interface of the platform's audio units as the I/O unit wrapper uses it: component
// lookup, instances, properties, property listeners, render callbacks, start and stop.
//
// Assumed platform behaviour: one output unit type ('auou') with the remote I/O ('rioc') and
// voice-processing I/O ('vpio') subtypes from manufacturer 'appl'; element 0 is the speaker side,
// element 1 the microphone side; the input callback of element 1 runs before the render callback
// of element 0 in every device cycle, on the device's real-time thread, and AudioUnitRender of
// element 1 inside it delivers this cycle's microphone samples; an uninitialised unit reports a
// 44100 Hz float format, and initialising it against hardware of another rate changes its output
// format and tells the stream-format listeners, on the initialising thread.
//
// Here the unit runs on the simulated hardware (sim/hardware); AudioToolboxControls injects
// failures and counts instances.
namespace zentrova::sim {

using OSStatus = int32_t;
using OSType = uint32_t;
using UInt32 = uint32_t;
using Float64 = double;
using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitRenderActionFlags = uint32_t;
using AudioFormatID = uint32_t;
using AudioFormatFlags = uint32_t;

constexpr OSType fourCharCode(const char (&code)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;

inline constexpr OSType kAudioUnitType_Output = fourCharCode("auou");
inline constexpr OSType kAudioUnitSubType_RemoteIO = fourCharCode("rioc");
inline constexpr OSType kAudioUnitSubType_VoiceProcessingIO = fourCharCode("vpio");
inline constexpr OSType kAudioUnitManufacturer_Apple = fourCharCode("appl");

inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;

inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

struct AudioComponentDescription {
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    UInt32 componentFlags = 0;
    UInt32 componentFlagsMask = 0;
};

struct AudioStreamBasicDescription {
    Float64 mSampleRate = 0.0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    UInt32 mBytesPerPacket = 0;
    UInt32 mFramesPerPacket = 0;
    UInt32 mBytesPerFrame = 0;
    UInt32 mChannelsPerFrame = 0;
    UInt32 mBitsPerChannel = 0;
    UInt32 mReserved = 0;
};

struct AudioBuffer {
    UInt32 mNumberChannels = 0;
    UInt32 mDataByteSize = 0;
    void* mData = nullptr;
};

// A buffer count followed by that many buffers: made with room for more than the one declared.
struct AudioBufferList {
    UInt32 mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

// Bytes an AudioBufferList with n buffers takes.
constexpr size_t audioBufferListSize(UInt32 n) {
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (n == 0 ? 1 : n);
}

struct AudioTimeStamp {
    Float64 mSampleTime = 0.0;
    uint64_t mHostTime = 0;
    Float64 mRateScalar = 1.0;
    uint64_t mWordClockTime = 0;
    UInt32 mFlags = 0;
    UInt32 mReserved = 0;
};

struct ComponentRecord;
struct ComponentInstanceRecord;
using AudioComponent = ComponentRecord*;
using AudioUnit = ComponentInstanceRecord*;
using AudioComponentInstance = AudioUnit;

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                      UInt32 inNumberFrames, AudioBufferList* ioData);
using AudioUnitPropertyListenerProc = void (*)(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
                                               AudioUnitScope inScope, AudioUnitElement inElement);

struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

// The next component after inComponent (null: from the start) matching the description's
// non-zero fields; null when none.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
// Stops a running unit first (waiting for a callback in progress) and frees the instance.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize);
OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void* inProcUserData);
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc, void* inProcUserData);
OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioOutputUnitStart(AudioUnit ci);
// Returns once a callback in progress has returned (from inside a callback: at once, and no
// further cycle reaches the unit).
OSStatus AudioOutputUnitStop(AudioUnit ci);
// Element 1 inside the input callback: copies this cycle's microphone samples into the caller's
// buffers, at most each buffer's byte size, and sets the byte sizes to what was written.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber, UInt32 inNumberFrames,
                         AudioBufferList* ioData);

} // namespace zentrova::sim
