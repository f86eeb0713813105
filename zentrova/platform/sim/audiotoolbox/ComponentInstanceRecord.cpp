/*
 * Implements one simulated I/O unit, from its configuration to the audio callbacks of each device
 * cycle. Control calls store formats, enable flags, callbacks and listeners; initialize then
 * adopts the hardware's rate, and start hands the unit to the hardware as its client. From then on
 * the hardware drives deviceCycle, which runs the input callback and then the render callback.
 * cycle_ ties the two sides together: it exposes the current cycle to renderInput while those
 * callbacks run. The mutex covers the control state, and the atomic running flag gates both
 * configuration changes and cycles.
 */
#include <zentrova/platform/sim/audiotoolbox/ComponentInstanceRecord.h>

#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <algorithm>
#include <cstring>

namespace zentrova::sim {

namespace {

constexpr Float64 kUninitialisedRate = 44100.0;
constexpr UInt32 kMaxChannels = 64;

// The byte sizes stay at 4 for any channel count: the format is non-interleaved, so each buffer
// carries a single channel and a frame in it is one 32-bit float.
AudioStreamBasicDescription canonicalFormat(Float64 rate, UInt32 channels) {
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// Gives the first index into formats_, or -1 for a scope that has no stream format, which format()
// turns into null.
int scopeIndex(AudioUnitScope scope) { return scope == kAudioUnitScope_Input ? 0 : scope == kAudioUnitScope_Output ? 1 : -1; }

} // namespace

ComponentInstanceRecord::ComponentInstanceRecord(OSType subtype_) : subtype(subtype_) {
    for (auto& scope : formats_)
        for (auto& f : scope)
            f = canonicalFormat(kUninitialisedRate, 2);
    // Allocated once here so that deviceCycle needs no allocation on the device thread. The room
    // is for kChannels buffers, so a cycle's outputChannels must not exceed that.
    outputList_ = std::make_unique<unsigned char[]>(audioBufferListSize(AudioHardwareSettings::kChannels));
}

ComponentInstanceRecord::~ComponentInstanceRecord() { stop(); }

// The result points into formats_, so callers hold mutex_ for as long as they use it.
AudioStreamBasicDescription* ComponentInstanceRecord::format(AudioUnitScope scope, AudioUnitElement element) {
    const int s = scopeIndex(scope);
    return s < 0 || element > 1 ? nullptr : &formats_[s][element];
}

const AudioStreamBasicDescription* ComponentInstanceRecord::format(AudioUnitScope scope,
                                                                   AudioUnitElement element) const {
    const int s = scopeIndex(scope);
    return s < 0 || element > 1 ? nullptr : &formats_[s][element];
}

// Each check comes before the store, so a refused call leaves the old value in place.
OSStatus ComponentInstanceRecord::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                              const void* data, UInt32 size) {
    // noErr is 0, so the condition holds only when an armed fault supplied a non-zero status.
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::SetProperty, id, scope, element))
        return fault;
    if (isRunning())
        return kAudioUnitErr_CannotDoInCurrentContext;
    if (data == nullptr)
        return kAudio_ParamError;
    std::lock_guard lock(mutex_);
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO: {
        if (size < sizeof(UInt32))
            return kAudio_ParamError;
        // Each direction has one valid address: output scope with element 0 for the speaker, input
        // scope with element 1 for the microphone.
        if (element > 1 || (element == 0 && scope != kAudioUnitScope_Output) ||
            (element == 1 && scope != kAudioUnitScope_Input))
            return kAudioUnitErr_InvalidScope;
        // initialize decides from the enable flags whether the microphone format follows the
        // hardware rate, so they are fixed until uninitialize.
        if (initialized_)
            return kAudioUnitErr_CannotDoInCurrentContext;
        std::memcpy(&enableIO_[element], data, sizeof(UInt32));
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription* target = format(scope, element);
        if (target == nullptr)
            return scope == kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : kAudioUnitErr_InvalidElement;
        if (size < sizeof(AudioStreamBasicDescription))
            return kAudio_ParamError;
        // Checked in a local copy, so that a rejected format never reaches formats_.
        AudioStreamBasicDescription f;
        std::memcpy(&f, data, sizeof f);
        if (f.mFormatID != kAudioFormatLinearPCM || f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > kMaxChannels ||
            !(f.mFormatFlags & kAudioFormatFlagIsFloat) || f.mBitsPerChannel != 32)
            return kAudioUnitErr_FormatNotSupported;
        *target = f;
        return noErr;
    }
    // Both callback properties take the same structure and the same checks; only the destination
    // chosen below differs. A structure with a null inputProc is accepted and switches that
    // callback off, since deviceCycle skips null procs.
    case kAudioOutputUnitProperty_SetInputCallback:
    case kAudioUnitProperty_SetRenderCallback: {
        if (size < sizeof(AURenderCallbackStruct))
            return kAudio_ParamError;
        if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        AURenderCallbackStruct callback;
        std::memcpy(&callback, data, sizeof callback);
        (id == kAudioUnitProperty_SetRenderCallback ? renderCallback_ : inputCallback_) = callback;
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus ComponentInstanceRecord::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                              void* data, UInt32* size) const {
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::GetProperty, id, scope, element))
        return fault;
    // size is the buffer's capacity on entry and the bytes written on success. A buffer that is
    // too small is refused, not partly filled.
    if (data == nullptr || size == nullptr)
        return kAudio_ParamError;
    std::lock_guard lock(mutex_);
    switch (id) {
    case kAudioOutputUnitProperty_EnableIO:
        if (element > 1 || *size < sizeof(UInt32))
            return kAudio_ParamError;
        std::memcpy(data, &enableIO_[element], sizeof(UInt32));
        *size = sizeof(UInt32);
        return noErr;
    case kAudioUnitProperty_StreamFormat: {
        const AudioStreamBasicDescription* f = format(scope, element);
        if (f == nullptr)
            return kAudioUnitErr_InvalidScope;
        if (*size < sizeof(AudioStreamBasicDescription))
            return kAudio_ParamError;
        std::memcpy(data, f, sizeof *f);
        *size = sizeof *f;
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus ComponentInstanceRecord::addListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData) {
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::AddPropertyListener, id))
        return fault;
    if (proc == nullptr)
        return kAudio_ParamError;
    std::lock_guard lock(mutex_);
    // Duplicates are kept: a listener added twice is called twice for each change.
    listeners_.push_back(Listener{id, proc, userData});
    return noErr;
}

OSStatus ComponentInstanceRecord::removeListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                                 void* userData) {
    std::lock_guard lock(mutex_);
    // Removes every entry equal in all three fields, duplicates included. Finding none still
    // counts as success.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.proc == proc && l.userData == userData; });
    return noErr;
}

// Works on a snapshot, so a listener may add or remove listeners while the loop runs. One removed
// during the pass is still called in that pass, so its user data must outlive it.
void ComponentInstanceRecord::notify(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    // Called without the lock: a listener reads the unit's properties.
    for (const Listener& l : listeners)
        if (l.id == id)
            l.proc(l.userData, this, id, scope, element);
}

void ComponentInstanceRecord::changeHardwareRate(AudioUnitScope scope, AudioUnitElement element, Float64 rate) {
    {
        std::lock_guard lock(mutex_);
        AudioStreamBasicDescription* f = format(scope, element);
        if (f == nullptr)
            return;
        f->mSampleRate = rate;
    }
    // Sent even when the new rate equals the stored one, unlike in initialize, which compares
    // first. It must stay outside the block above, because notify locks mutex_ itself.
    notify(kAudioUnitProperty_StreamFormat, scope, element);
}

OSStatus ComponentInstanceRecord::initialize() {
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::Initialize))
        return fault;
    const Float64 rate = AudioHardware::current()->sampleRate();
    bool outputChanged = false;
    bool inputChanged = false;
    {
        std::lock_guard lock(mutex_);
        // A repeated call neither reads the hardware rate into the formats again nor calls
        // listeners; that takes an uninitialize in between.
        if (initialized_)
            return noErr;
        initialized_ = true;
        // Compared before the rates are overwritten below. With the default 44100 and hardware at
        // 48000 this is true; if the client had already set 48000 here, it is false and no
        // listener is called.
        outputChanged = formats_[1][0].mSampleRate != rate;
        // With the microphone disabled, its format keeps the rate it had.
        inputChanged = enableIO_[1] != 0 && formats_[0][1].mSampleRate != rate;
        formats_[1][0].mSampleRate = rate;
        if (enableIO_[1] != 0)
            formats_[0][1].mSampleRate = rate;
    }
    // Both rates are stored by now, so a listener for the output change that also reads the input
    // format sees the new value.
    if (outputChanged)
        notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
    if (inputChanged)
        notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1);
    return noErr;
}

OSStatus ComponentInstanceRecord::uninitialize() {
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::Uninitialize))
        return fault;
    // Called before mutex_ is taken: stop waits for a cycle in progress, and a callback in that
    // cycle may itself need the mutex, for instance to read a property.
    stop();
    std::lock_guard lock(mutex_);
    initialized_ = false;
    return noErr;
}

OSStatus ComponentInstanceRecord::start() {
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::OutputUnitStart))
        return fault;
    if (isRunning())
        return noErr;
    {
        std::lock_guard lock(mutex_);
        if (!initialized_)
            return kAudioUnitErr_Uninitialized;
    }
    std::shared_ptr<AudioHardware> hardware = AudioHardware::current();
    // Raised before the device starts, because deviceCycle returns at once while the flag is false
    // and the first cycle may arrive before hardware->start returns. It is lowered again if the
    // device refuses.
    running_.store(true, std::memory_order_release);
    if (!hardware->start(this)) {
        running_.store(false, std::memory_order_release);
        return kAudioUnitErr_CannotDoInCurrentContext;
    }
    // Kept so that stop acts on the device this unit started on. This also replaces a reference
    // left behind by a stop made inside a callback.
    hardware_ = std::move(hardware);
    return noErr;
}

OSStatus ComponentInstanceRecord::stop() {
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::OutputUnitStop))
        return fault;
    // Stopping a unit that is not running succeeds without touching the device.
    if (!running_.load(std::memory_order_acquire))
        return noErr;
    // The device first, the flag after: once the device's stop has returned no cycle is under way,
    // so every cycle it wrote to the speaker and counted was one this unit rendered. The other way
    // round, a cycle beginning between the two would find the unit stopped, play nothing and still
    // be written and counted (with a cycle of microphone samples gone unseen).
    if (hardware_) {
        hardware_->stop();
        // From inside a cycle the device thread still holds this cycle; keep the device alive by
        // leaving the reference to the next start or to the unit's end.
        if (!AudioHardware::isDeviceThread())
            hardware_.reset();
    }
    running_.store(false, std::memory_order_release);
    return noErr;
}

OSStatus ComponentInstanceRecord::renderInput(UInt32 frames, AudioBufferList* data) noexcept {
    // Microphone samples leave the unit on the output scope of element 1, so a Render fault
    // matches with that address or with kAny. The property is passed as 0.
    if (const OSStatus fault = AudioToolboxControls::check(AudioToolboxFunction::Render, 0, kAudioUnitScope_Output, 1))
        return fault;
    const AudioCycle* cycle = cycle_;
    // cycle_ is set only while deviceCycle runs its callbacks, so a call made outside them has no
    // samples to read and is refused.
    if (cycle == nullptr || !AudioHardware::isDeviceThread())
        return kAudioUnitErr_CannotDoInCurrentContext;
    if (enableIO_[1] == 0)
        return kAudioUnitErr_NoConnection;
    if (data == nullptr || frames > cycle->frames)
        return kAudio_ParamError;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        AudioBuffer& buffer = data->mBuffers[b];
        if (buffer.mData == nullptr)
            continue;
        // Limited by both the request and the room: for 512 frames and a 1026-byte buffer, 1026 /
        // 4 gives 256 whole floats, and the size reported back is 1024.
        const UInt32 n = std::min<UInt32>(frames, buffer.mDataByteSize / sizeof(float));
        auto* out = static_cast<float*>(buffer.mData);
        // Buffers beyond the hardware's input channels are filled with silence, so the caller does
        // not read stale data from them.
        if (b < cycle->inputChannels)
            std::copy_n(cycle->input[b], n, out);
        else
            std::fill_n(out, n, 0.0f);
        // This can shrink the size the caller passed in. A 4096-byte buffer filled with 256 frames
        // comes back as 1024, and unless the caller restores it, a later request for 512 frames is
        // cut to 256.
        buffer.mDataByteSize = n * static_cast<UInt32>(sizeof(float));
    }
    return noErr;
}

void ComponentInstanceRecord::deviceCycle(const AudioCycle& cycle) noexcept {
    if (!running_.load(std::memory_order_acquire))
        return;
    // Points at the hardware's own cycle object, which is borrowed for this call only; hence the
    // reset to null at the end.
    cycle_ = &cycle;
    AudioTimeStamp stamp;
    stamp.mSampleTime = cycle.sampleTime;
    stamp.mHostTime = cycle.hostTime;
    stamp.mFlags = 1u | 2u; // sample time and host time valid
    AudioUnitRenderActionFlags flags = 0;
    // The input callback gets no buffer list and fetches the samples itself through renderInput.
    // Running it first lets the render callback below use this cycle's microphone data.
    if (enableIO_[1] != 0 && inputCallback_.inputProc != nullptr)
        inputCallback_.inputProc(inputCallback_.inputProcRefCon, &flags, &stamp, 1, cycle.frames, nullptr);
    if (enableIO_[0] != 0 && renderCallback_.inputProc != nullptr) {
        auto* list = reinterpret_cast<AudioBufferList*>(outputList_.get());
        list->mNumberBuffers = cycle.outputChannels;
        // Each entry is rewritten every cycle, because the callback receives the list as writable
        // and may have changed it. mData points straight at the hardware's channel buffers, so
        // what the callback writes needs no further copy. For 480 frames the byte size is 480 * 4
        // = 1920.
        for (UInt32 c = 0; c < cycle.outputChannels; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = cycle.frames * static_cast<UInt32>(sizeof(float));
            list->mBuffers[c].mData = cycle.output[c];
        }
        // Cleared so that flags set by the input callback do not carry over into the render
        // callback.
        flags = 0;
        renderCallback_.inputProc(renderCallback_.inputProcRefCon, &flags, &stamp, 0, cycle.frames, list);
    }
    cycle_ = nullptr;
}

} // namespace zentrova::sim
