/*
 * Runs one audio I/O unit so that microphone samples reach the device's output buffers, where a
 * delegate processes them in place. configure builds the unit and its buffers, start and stop
 * switch it, and releaseUnit disposes of it. In each cycle captureCallback either notes a pull for
 * later or stores samples in per-channel rings. renderCallback then performs the noted pull or
 * reads the rings, and calls the delegate last. The two share the ring indexes and the
 * held-capture fields without a lock, so they must not overlap, and buffers may change only while
 * no unit runs.
 */
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>

#include <zentrova/platform/apple/audio/AudioProcessorDelegate.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIODelegate.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zentrova {

using namespace sim;

namespace {

constexpr const char* kConfigure = "[ZVIOSAudioIO][configureWithVoiceProcessingEnabled] ";

void logConfigure(const char* text) { ZVLogger::debug(std::string(kConfigure) + text); }

// Copies `count` samples (no more than the ring's size) to ring[at...], going on at the ring's
// start past its end: two block copies at most.
void copyToRing(float* ring, uint32_t at, const float* source, uint32_t count) {
    // `at` must be below kRingSize, or the subtraction wraps to a huge number and the copy runs
    // past the ring. With at = 4000 and count = 512, 97 samples go to the end and the other 415 to
    // the start.
    const uint32_t first = std::min(count, ZVIOSAudioIO::kRingSize - at);
    if (first > 0)
        std::memcpy(ring + at, source, first * sizeof(float));
    if (count > first)
        std::memcpy(ring, source + first, (count - first) * sizeof(float));
}

// Splits the range at the ring's end just as copyToRing does, under the same limits on `at` and
// `count`. A count of zero writes nothing.
void zeroRing(float* ring, uint32_t at, uint32_t count) {
    const uint32_t first = std::min(count, ZVIOSAudioIO::kRingSize - at);
    std::fill_n(ring + at, first, 0.0f);
    std::fill_n(ring, count - first, 0.0f);
}

} // namespace

ZVIOSAudioIO::ZVIOSAudioIO() { ZVLogger::debug("[ZVIOSAudioIO][init]"); }

// The unit goes before the buffers, because its callbacks write into them. Each step is tried even
// if the one before it failed, and a failure is only logged.
ZVIOSAudioIO::~ZVIOSAudioIO() {
    ZVLogger::debug("[ZVIOSAudioIO][dealloc]");
    if (audioUnit_ != nullptr) {
        if (AudioUnitUninitialize(audioUnit_) != noErr)
            ZVLogger::debug("[ZVIOSAudioIO][dealloc] Error uninitializing audio unit");
        if (AudioComponentInstanceDispose(audioUnit_) != noErr)
            ZVLogger::debug("[ZVIOSAudioIO][dealloc] Error disposing audio unit");
        audioUnit_ = nullptr;
    }
    releaseInputBuffer();
}

// The weak reference is promoted under the lock, and the caller's shared pointer then keeps the
// delegate alive after the lock is gone. Empty when none was set or it has been destroyed.
std::shared_ptr<ZVIOSAudioIODelegate> ZVIOSAudioIO::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void ZVIOSAudioIO::setDelegate(std::weak_ptr<ZVIOSAudioIODelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

const float* ZVIOSAudioIO::ring(int32_t channel) const {
    return channel >= 0 && static_cast<size_t>(channel) < rings_.size() ? rings_[static_cast<size_t>(channel)].get()
                                                                        : nullptr;
}

// Frees the sample memory through captureData_ and not through the list's mData, which points into
// a ring or an output buffer during a direct render. Calling it again is harmless, since the list
// pointer is null by then.
void ZVIOSAudioIO::releaseInputBuffer() {
    if (inputBuffer_ != nullptr) {
        for (float* data : captureData_)
            std::free(data);
        std::free(inputBuffer_);
    }
    inputBuffer_ = nullptr;
    inputBufferChannels_ = 0;
    rings_.clear();
    captureData_.clear();
}

// Must not run while a unit is using the buffers, as the old ones are freed first. Each channel
// gets a capture buffer, a ring and an entry in captureData_, all under the same index, which the
// render paths rely on.
void ZVIOSAudioIO::createInputBuffer() {
    ZVLogger::debug("[ZVIOSAudioIO][createInputBuffer]");
    releaseInputBuffer();
    const int32_t channels = std::max(numberOfChannels_, 0);
    // AudioBufferList ends in an array of variable length, so its size depends on the channel
    // count. It comes from calloc because releaseInputBuffer returns it with free.
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(static_cast<UInt32>(channels))));
    if (list == nullptr)
        std::abort(); // no memory for a few kilobytes: nothing sensible is left to do
    for (int32_t c = 0; c < channels; ++c) {
        void* data = std::calloc(1, kCaptureBufferBytes);
        if (data == nullptr)
            std::abort();
        list->mBuffers[c].mNumberChannels = 1;
        list->mBuffers[c].mDataByteSize = kCaptureBufferBytes;
        list->mBuffers[c].mData = data;
        captureData_.push_back(static_cast<float*>(data));
        // Zeroed: a render that finds fewer captured samples than it needs plays silence, never
        // whatever the memory held.
        rings_.push_back(std::make_unique<float[]>(kRingSize));
    }
    list->mNumberBuffers = static_cast<UInt32>(channels);
    inputBuffer_ = list;
    inputBufferChannels_ = channels;
    // Equal indexes mean an empty ring, so nothing is played until the first capture arrives.
    readPointerIndex_ = 0;
    writePointerIndex_ = 0;
    heldFrames_ = 0;
    // A new set of buffers may hold captures again, even if dropHeldCapture had switched that off
    // before.
    holdCaptures_ = true;
}

// Undoes the setup in reverse: stop, uninitialise, dispose. Results are ignored because the unit
// is given up in any case, and without a unit the call does nothing. The running flag is left to
// the callers.
void ZVIOSAudioIO::teardownUnit() {
    if (audioUnit_ == nullptr)
        return;
    AudioOutputUnitStop(audioUnit_);
    AudioUnitUninitialize(audioUnit_);
    AudioComponentInstanceDispose(audioUnit_);
    audioUnit_ = nullptr;
}

bool ZVIOSAudioIO::configure(bool voiceProcessingEnabled, bool microphoneAccessEnabled, float sampleRate,
                             int32_t numberOfChannels) {
    ZVLogDebug("[ZVIOSAudioIO][configureWithVoiceProcessingEnabled] voiceProcessingEnabled = %s "
               "microphoneAccessEnabled = %s sampleRate = %f numberOfChannels = %i",
               voiceProcessingEnabled ? "YES" : "NO", microphoneAccessEnabled ? "YES" : "NO",
               static_cast<double>(sampleRate), numberOfChannels);
    // The render callback collects the channel pointers in a fixed array on the stack.
    if (numberOfChannels < 1 || numberOfChannels > kMaxChannels) {
        logConfigure("Error creating audio unit: Unsupported number of channels");
        teardownUnit();
        return false;
    }
    // The order matters: once the old unit is gone the refusal count can no longer grow, and the
    // warning must be written before numberOfChannels_ changes, since its text names the count the
    // old unit expected.
    teardownUnit();
    logRefusedCaptures();
    refusedCaptures_.store(0, std::memory_order_relaxed);
    refusalLogged_ = false;
    numberOfChannels_ = numberOfChannels;
    voiceProcessing_.store(voiceProcessingEnabled, std::memory_order_release);
    inputEnabled_.store(microphoneAccessEnabled, std::memory_order_release);
    if (microphoneAccessEnabled)
        createInputBuffer();

    AudioComponentDescription description;
    description.componentType = kAudioUnitType_Output;
    description.componentSubType = voiceProcessingEnabled ? kAudioUnitSubType_VoiceProcessingIO : kAudioUnitSubType_RemoteIO;
    description.componentManufacturer = kAudioUnitManufacturer_Apple;
    logConfigure("Find next audio component");
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    logConfigure("Creating audio unit");
    AudioUnit unit = nullptr;
    if (component == nullptr || AudioComponentInstanceNew(component, &unit) != noErr || unit == nullptr) {
        logConfigure("Error creating audio unit");
        return false;
    }
    logConfigure("Successfully created audio unit");

    // Used until the new unit is ready. It disposes of the local handle, while audioUnit_ is still
    // null or has just been cleared, so no member keeps a disposed unit.
    auto fail = [&](const char* message) {
        logConfigure(message);
        AudioComponentInstanceDispose(unit);
        return false;
    };
    const UInt32 one = 1;
    // On an I/O unit, element 0 is the side towards the speaker and element 1 the side from the
    // microphone. Input is set explicitly below even when it is to be off.
    if (AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &one, sizeof one) != noErr)
        return fail("Error creating audio unit: Cannot enable output on I/O audio unit");
    logConfigure("Successfully enabled audio output");
    const UInt32 input = microphoneAccessEnabled ? 1 : 0;
    if (AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &input, sizeof input) != noErr)
        return fail("Error creating audio unit: Cannot enable input on I/O audio unit");
    logConfigure("Successfully set input enabled value");
    // The one setup step whose failure is not fatal: the unit still plays, but rate changes are
    // then not reported through the listener.
    if (AudioUnitAddPropertyListener(unit, kAudioUnitProperty_StreamFormat, &streamFormatChangedCallback, this) == noErr)
        logConfigure("Successfully set stream format changed callback");
    else
        logConfigure("Unable to set the stream format changed callback on I/O audio unit");

    AudioStreamBasicDescription reported;
    UInt32 size = sizeof reported;
    // A unit that cannot tell its own format cannot be given one either.
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &reported, &size) != noErr)
        return fail("Error creating audio unit: Cannot set the stream format on I/O audio unit");
    AudioStreamBasicDescription format;
    // The device's own rate is kept, without its fraction: a reported 44100.5 becomes 44100.
    format.mSampleRate = static_cast<Float64>(static_cast<int64_t>(reported.mSampleRate));
    format.mFormatID = kAudioFormatLinearPCM;
    // Non-interleaved means one buffer per channel, so the byte sizes describe a single channel:
    // one 32-bit float is 4 bytes per frame and per packet, however many channels there are. The
    // callbacks count on this when they divide byte sizes by 4.
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = static_cast<UInt32>(numberOfChannels);
    format.mBitsPerChannel = 32;
    format.mReserved = reported.mReserved;
    // This is the format the render callback supplies to the output element. The microphone
    // element's output scope gets the same one below, so captured samples can go to the output
    // buffers without conversion.
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format) != noErr)
        return fail("Error creating audio unit: Cannot set the stream format on I/O audio unit");
    logConfigure("Successfully set input stream format");
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &format, sizeof format) != noErr)
        return fail("Error creating audio unit: Cannot set the stream format on I/O audio unit");
    logConfigure("Successfully set output stream format");

    if (microphoneAccessEnabled) {
        // The unit keeps `this` as the callback context, so the object has to stay at its address
        // until the unit is disposed of.
        AURenderCallbackStruct capture{&captureCallback, this};
        if (AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &capture,
                                 sizeof capture) != noErr)
            return fail("Error creating audio unit: Cannot set the capture callback");
        logConfigure("Successfully set capture callback");
    }
    AURenderCallbackStruct render{&renderCallback, this};
    if (AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0, &render,
                             sizeof render) != noErr)
        return fail("Error creating audio unit: Cannot set the render callback");
    logConfigure("Successfully set render callback");

    logConfigure("Initializing audio unit");
    // The listener may run during initialisation and reads audioUnit_: publish the unit first.
    audioUnit_ = unit;
    if (AudioUnitInitialize(unit) != noErr) {
        // Cleared before fail disposes of the unit, so that audioUnit_ never names a unit that is
        // gone.
        audioUnit_ = nullptr;
        return fail("Error creating audio unit: Cannot initialize audio unit");
    }
    logConfigure("Successfully initialized audio unit");
    logConfigure("Finished configuring audio unit");
    return true;
}

// The refusals are logged after the teardown, when the count is final. Buffers and rings stay
// until the next createInputBuffer or the destructor.
void ZVIOSAudioIO::releaseUnit() {
    teardownUnit();
    logRefusedCaptures();
    audioUnitRunning_.store(false, std::memory_order_release);
}

namespace {

// What a unit's refusal to start means, for a person; the number only for a status without words.
std::string describeStartStatus(OSStatus status) {
    switch (status) {
    case kAudioUnitErr_CannotDoInCurrentContext:
        return "it cannot start in its current state";
    case kAudioUnitErr_Uninitialized:
        return "it was not initialized";
    case kAudioUnitErr_FailedInitialization:
        return "it could not be initialized";
    case kAudioUnitErr_FormatNotSupported:
        return "it does not take the stream format";
    case kAudioUnitErr_NoConnection:
        return "it has no connection to the device";
    case kAudioComponentErr_InstanceInvalidated:
        return "its instance is no longer valid";
    default:
        return "it refused to start (status " + std::to_string(status) + ")";
    }
}

} // namespace

bool ZVIOSAudioIO::start() {
    ZVLogger::debug("[ZVIOSAudioIO][start]");
    // Cleared before anything can fail, so a success leaves it empty and a failure never shows an
    // older reason.
    lastStartError_.clear();
    if (audioUnit_ == nullptr) {
        ZVLogger::debug("[ZVIOSAudioIO][start] Error starting audio unit: audioUnit is NULL");
        lastStartError_ = "Could not start the audio unit: it could not be configured.";
        return false;
    }
    if (const OSStatus status = AudioOutputUnitStart(audioUnit_); status != noErr) {
        ZVLogger::debug("[ZVIOSAudioIO][start] Error starting audio unit");
        // The status is all the unit says; the device it runs on may know why, in words.
        const std::string device = AudioHardware::current()->lastStartError();
        lastStartError_ = device.empty() ? "Could not start the audio unit: " + describeStartStatus(status) + "."
                                         : "Could not start the audio device: " + device;
        return false;
    }
    // Set only once the unit has accepted the start; a failed start leaves the flag as it was.
    audioUnitRunning_.store(true, std::memory_order_release);
    return true;
}

// Warns once per configure. If 3 captures were refused before the first stop, that stop reports 3;
// later refusals still raise refusedCaptures() but bring no second warning.
void ZVIOSAudioIO::logRefusedCaptures() {
    const uint64_t refused = refusedCaptures_.load(std::memory_order_relaxed);
    if (refused == 0 || refusalLogged_)
        return;
    refusalLogged_ = true;
    ZVLogger::warning("[ZVIOSAudioIO][captureCallback] Refused " + std::to_string(refused) +
                      " capture cycle(s), the first of " +
                      std::to_string(firstRefusedFrames_.load(std::memory_order_relaxed)) +
                      " frames (1 to " + std::to_string(kMaxCaptureFrames) + " and " +
                      std::to_string(numberOfChannels_) + " buffers are taken): the microphone was silent for them");
}

// Keeps the unit, so start can follow without another configure. Refusals are logged first and
// thus reported even when there is no unit or it will not stop; in both cases the running flag
// stays unchanged.
bool ZVIOSAudioIO::stop() {
    ZVLogger::debug("[ZVIOSAudioIO][stop]");
    logRefusedCaptures();
    if (audioUnit_ == nullptr) {
        ZVLogger::debug("[ZVIOSAudioIO][stop] Error stopping audio unit: audioUnit is NULL");
        return false;
    }
    if (AudioOutputUnitStop(audioUnit_) != noErr) {
        ZVLogger::debug("[ZVIOSAudioIO][stop] Error stopping audio unit");
        return false;
    }
    audioUnitRunning_.store(false, std::memory_order_release);
    return true;
}

// Checks the cycle, settles a hold left from the cycle before, then either records this capture
// for renderCallback or pulls it into the rings at once. A refusal changes neither the rings nor a
// pending hold.
OSStatus ZVIOSAudioIO::captureCallback(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                       UInt32, UInt32 frames, AudioBufferList* data) noexcept {
    auto* io = static_cast<ZVIOSAudioIO*>(context);
    AudioBufferList* list = data != nullptr ? data : io->inputBuffer_;
    // Any cycle the capture buffers hold is taken, whatever its length: devices run cycles of 441
    // frames, or 1920 at 192 kHz. What is refused is counted here and logged by the control side.
    if (frames == 0 || frames > kMaxCaptureFrames || list == nullptr ||
        list->mNumberBuffers != static_cast<UInt32>(io->numberOfChannels_) || io->rings_.size() < list->mNumberBuffers) {
        // fetch_add answers the count before the addition, so zero marks the first refusal and
        // only that one's length is kept.
        if (io->refusedCaptures_.fetch_add(1, std::memory_order_relaxed) == 0)
            io->firstRefusedFrames_.store(frames, std::memory_order_relaxed);
        return kAudioUnitErr_InvalidParameter;
    }
    if (!io->inputEnabled_.load(std::memory_order_acquire))
        return noErr;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        list->mBuffers[b].mNumberChannels = 1;
        // Only our own buffers are known to hold this much; a caller's list keeps its sizes.
        if (list == io->inputBuffer_)
            list->mBuffers[b].mDataByteSize = kCaptureBufferBytes;
    }
    list->mNumberBuffers = static_cast<UInt32>(io->numberOfChannels_);
    // Must come before the write index is read, because dropping a hold moves that index.
    if (io->heldFrames_ != 0)
        io->dropHeldCapture();
    const uint32_t write = io->writePointerIndex_;
    // The length test keeps the fallback contiguous: from index 3585 a cycle of 512 ends exactly
    // at 4097 and may be held, from 3586 it may not and goes to the rings.
    if (list == io->inputBuffer_ && io->holdCaptures_ && write == io->readPointerIndex_ && write + frames <= kRingSize) {
        // Nothing is waiting in the rings: the render callback of this cycle pulls these samples
        // straight into the device's output buffers, where the delegate works on them in place,
        // and the pass through the rings is saved. Should it want another length, it pulls them
        // into the rings after all, which they fit without wrapping.
        io->heldFrames_ = frames;
        // Flags and time stamp are copied by value, since the pull happens after this callback has
        // returned and its pointers may no longer be valid.
        io->heldFlags_ = flags != nullptr ? *flags : 0;
        io->heldStampValid_ = timeStamp != nullptr;
        if (timeStamp != nullptr)
            io->heldStamp_ = *timeStamp;
        return noErr;
    }
    io->captureIntoRings(list, frames, flags, timeStamp);
    return noErr;
}

// Stores one cycle in the rings by one of two routes: the unit renders straight into them, or into
// the list's own memory followed by a copy. The write index moves only after a successful render,
// so a failed cycle adds nothing to play.
void ZVIOSAudioIO::captureIntoRings(AudioBufferList* list, UInt32 frames, AudioUnitRenderActionFlags* flags,
                                    const AudioTimeStamp* timeStamp) noexcept {
    const uint32_t write = writePointerIndex_;
    const uint32_t read = readPointerIndex_;
    // With write = 100 and read = 4000 the unread part wraps: 100 + 4097 - 4000 = 197 samples. The
    // direct route needs a sum strictly below kRingSize, because 4097 unread samples would make
    // the indexes equal, which reads as empty.
    const uint32_t unread = write >= read ? write - read : write + kRingSize - read;
    if (list == inputBuffer_ && write + frames <= kRingSize && unread + frames < kRingSize) {
        // The samples fit the rings without wrapping, over slots no unread sample holds, so the
        // unit renders straight into the rings and the copy is saved. A failed render then leaves
        // only free slots touched.
        for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            list->mBuffers[c].mData = rings_[c].get() + write;
            list->mBuffers[c].mDataByteSize = frames * static_cast<UInt32>(sizeof(float));
        }
        const OSStatus status = AudioUnitRender(audioUnit_, flags, timeStamp, 1, frames, list);
        for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            // The unit reports what it delivered in mDataByteSize, so this has to be read before
            // restoreCaptureBuffers resets it. For 512 frames and 2000 bytes, 500 samples arrived
            // and 12 are zeroed.
            const UInt32 got = std::min<UInt32>(frames, list->mBuffers[c].mDataByteSize / 4);
            if (status == noErr)
                std::fill_n(rings_[c].get() + write + got, frames - got, 0.0f);
        }
        // Done after a failed render too; otherwise the next copying capture would have the unit
        // write into an old ring position instead of the capture buffer.
        restoreCaptureBuffers();
        if (status == noErr)
            writePointerIndex_ = (write + frames) % kRingSize;
        return;
    }
    if (AudioUnitRender(audioUnit_, flags, timeStamp, 1, frames, list) != noErr)
        return;
    for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
        const auto* source = static_cast<const float*>(list->mBuffers[c].mData);
        // A missing buffer counts as zero delivered samples: copyToRing then copies nothing, and
        // the whole cycle is written as silence.
        const UInt32 got = source == nullptr ? 0 : std::min<UInt32>(frames, list->mBuffers[c].mDataByteSize / 4);
        float* ring = rings_[c].get();
        // At most 4096 frames into 4097 slots: each part wraps at most once. Samples the unit did
        // not deliver are written as silence.
        copyToRing(ring, write, source, got);
        zeroRing(ring, (write + got) % kRingSize, frames - got);
    }
    writePointerIndex_ = (write + frames) % kRingSize;
}

// Required after every render that redirected the list. It needs an existing inputBuffer_ with one
// captureData_ entry per buffer, as createInputBuffer makes them.
void ZVIOSAudioIO::restoreCaptureBuffers() noexcept {
    for (UInt32 c = 0; c < inputBuffer_->mNumberBuffers; ++c) {
        inputBuffer_->mBuffers[c].mData = captureData_[c];
        inputBuffer_->mBuffers[c].mDataByteSize = kCaptureBufferBytes;
    }
}

void ZVIOSAudioIO::dropHeldCapture() noexcept {
    // A capture held for a render callback that never came: its cycle is over and the unit no
    // longer has its samples. It is kept as silence, so later samples keep their time, and this
    // unit holds no capture again.
    const UInt32 frames = heldFrames_;
    heldFrames_ = 0;
    holdCaptures_ = false;
    for (auto& ring : rings_)
        zeroRing(ring.get(), writePointerIndex_, frames);
    // With both indexes at 1000 and 480 frames held, write moves to 1480 and read stays, so the
    // next render finds 480 zeros before any newer sample.
    writePointerIndex_ = (writePointerIndex_ + frames) % kRingSize;
}

// False tells renderCallback to read the rings, true that the output buffers are already filled.
// The direct route leaves both ring indexes where they are.
bool ZVIOSAudioIO::renderHeldCapture(AudioBufferList* data, UInt32 channels, UInt32 deliverable) noexcept {
    const UInt32 frames = heldFrames_;
    // Cleared whichever route follows, or the next capture would take this hold for an abandoned
    // one and write silence for it.
    heldFrames_ = 0;
    AudioTimeStamp* stamp = heldStampValid_ ? &heldStamp_ : nullptr;
    // A held length is above zero, so deliverable == frames also proves that each output buffer
    // exists and has room. If 512 are held but only 256 can be delivered, all 512 go to the rings
    // and 256 remain there for the next render.
    const bool direct = inputEnabled_.load(std::memory_order_acquire) && deliverable == frames &&
                        channels == static_cast<UInt32>(numberOfChannels_) && data->mNumberBuffers == channels &&
                        inputBuffer_->mNumberBuffers == channels;
    if (!direct) {
        captureIntoRings(inputBuffer_, frames, &heldFlags_, stamp);
        return false;
    }
    // The list now points at the device's output memory, so the unit's render below writes the
    // samples where they will be played.
    for (UInt32 c = 0; c < channels; ++c) {
        inputBuffer_->mBuffers[c].mData = data->mBuffers[c].mData;
        inputBuffer_->mBuffers[c].mDataByteSize = frames * static_cast<UInt32>(sizeof(float));
    }
    const OSStatus status = AudioUnitRender(audioUnit_, &heldFlags_, stamp, 1, frames, inputBuffer_);
    for (UInt32 c = 0; c < channels; ++c) {
        // What the unit did not deliver, or all of it when the unit failed, plays as silence.
        const UInt32 got = status == noErr ? std::min<UInt32>(frames, inputBuffer_->mBuffers[c].mDataByteSize / 4) : 0;
        auto* out = static_cast<float*>(data->mBuffers[c].mData);
        std::fill(out + got, out + frames, 0.0f);
    }
    restoreCaptureBuffers();
    return true;
}

// Fills the output in three steps: work out how much fits, bring in microphone samples, let the
// delegate process them. With input off, the delegate gets the buffers as the unit passed them.
OSStatus ZVIOSAudioIO::renderCallback(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp,
                                      UInt32, UInt32 frames, AudioBufferList* data) noexcept {
    auto* io = static_cast<ZVIOSAudioIO*>(context);
    if (data == nullptr)
        return noErr;
    // Never past the buffers we were given, nor past the pointer array below.
    const UInt32 channels = std::min<UInt32>({static_cast<UInt32>(std::max(io->numberOfChannels_, 0)),
                                              data->mNumberBuffers, static_cast<UInt32>(kMaxChannels)});
    // The shortest buffer decides for all channels: if 512 frames are asked for and one buffer has
    // 1024 bytes, 256 are delivered. A buffer without memory makes it 0.
    UInt32 deliverable = frames;
    for (UInt32 c = 0; c < channels; ++c)
        deliverable = std::min<UInt32>(deliverable, data->mBuffers[c].mData == nullptr ? 0 : data->mBuffers[c].mDataByteSize / 4);

    // A capture held for this callback lands in the output buffers themselves, or else in the rings.
    const bool captured = io->heldFrames_ != 0 && io->renderHeldCapture(data, channels, deliverable);
    if (!captured && io->inputEnabled_.load(std::memory_order_acquire) && !io->rings_.empty()) {
        const uint32_t read = io->readPointerIndex_;
        const uint32_t write = io->writePointerIndex_;
        const uint32_t unread = write >= read ? write - read : write + kRingSize - read;
        const uint32_t count = std::min<uint32_t>(deliverable, kRingSize);
        // Never more than is waiting: with 512 wanted and 300 unread, 300 are copied and 212 zeros
        // follow.
        const uint32_t copied = std::min(count, unread);
        for (UInt32 c = 0; c < channels && c < io->rings_.size(); ++c) {
            auto* out = static_cast<float*>(data->mBuffers[c].mData);
            const float* ring = io->rings_[c].get();
            // The part up to the ring's end, then the rest from its start: reading 512 from index
            // 4000 takes 97 and then 415.
            const uint32_t first = std::min(copied, kRingSize - read);
            std::memcpy(out, ring + read, first * sizeof(float));
            std::memcpy(out + first, ring, (copied - first) * sizeof(float));
            // A short or refused capture plays silence, never old audio.
            std::fill(out + copied, out + count, 0.0f);
        }
        // Moved once, after the loop, as all channels share the index. It advances by what was
        // copied, not by what was wanted, so it cannot pass the write index.
        io->readPointerIndex_ = (read + copied) % kRingSize;
    }

    // Loaded once, so the pointer that is checked is the one that is called, even if the control
    // thread stores another meanwhile.
    AudioProcessorDelegate* delegate = io->audioDelegate_.load(std::memory_order_acquire);
    if (delegate == nullptr || channels == 0)
        return noErr;
    float* pointers[kMaxChannels];
    for (UInt32 c = 0; c < channels; ++c)
        pointers[c] = static_cast<float*>(data->mBuffers[c].mData);
    // A negative rate becomes 0 before the unsigned conversion, which would otherwise turn -1 into
    // 4294967295.
    const auto rate = static_cast<uint32_t>(std::max(io->sampleRate_.load(std::memory_order_acquire), 0));
    // The delegate is given the deliverable length, not the requested one, so it stays inside the
    // shortest buffer. A missing time stamp is passed as host time 0.
    delegate->audioProcessingCallback(pointers, channels, channels, deliverable, rate,
                                      timeStamp != nullptr ? timeStamp->mHostTime : 0);
    return noErr;
}

// Reacts to two places only: the device side of the output, whose rate is stored and passed on,
// and the device side of the input, whose rate is just logged. Other scopes and elements are
// ignored, and a format that cannot be read changes nothing.
void ZVIOSAudioIO::streamFormatChangedCallback(void* context, AudioUnit unit, AudioUnitPropertyID, AudioUnitScope scope,
                                               AudioUnitElement element) {
    auto* io = static_cast<ZVIOSAudioIO*>(context);
    AudioStreamBasicDescription format;
    UInt32 size = sizeof format;
    if (scope == kAudioUnitScope_Output && element == 0) {
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, &format, &size) != noErr)
            return;
        const auto rate = static_cast<int32_t>(format.mSampleRate);
        ZVLogDebug("[ZVIOSAudioIO][streamFormatChangedCallback] Output sample rate changed to %i", rate);
        // Stored before the delegate is told, so a delegate that asks sampleRate() during the call
        // gets the new rate; the next render passes it on as well.
        io->sampleRate_.store(rate, std::memory_order_release);
        // delegate() has released its mutex by the time it returns, so the delegate may call
        // setDelegate from inside the notification without a deadlock.
        if (auto delegate = io->delegate())
            delegate->outputSampleRateChanged(*io, rate);
    } else if (scope == kAudioUnitScope_Input && element == 1) {
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, &format, &size) != noErr)
            return;
        ZVLogDebug("[ZVIOSAudioIO][streamFormatChangedCallback] Input sample rate changed to %i",
                   static_cast<int32_t>(format.mSampleRate));
    }
}

} // namespace zentrova
