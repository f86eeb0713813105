/*
 * Puts a live stream into an audio graph: the configured url and the load, play, stop and pause
 * actions drive an AudioStreamer, and produce pulls its 16-bit samples and writes them as floats
 * in the output's layout. Each block first reports its sample rate to the streamer, so that
 * conversion aims at the rate in use. What the stream cannot fill stays silent, and produce still
 * answers true.
 */
#include <zentrova/media/stream/StreamPlayerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/SampleConversion.h>
#include <zentrova/core/UrlRedaction.h>
#include <zentrova/media/stream/AudioConverter.h>
#include <zentrova/media/stream/AudioStreamer.h>
#include <zentrova/media/stream/PCMBufferStreamAudioBus.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova {

namespace {

// Frames per sub-block: the scratch's size. Longer blocks are read in several steps.
constexpr uint32_t kMaxFrames = 48000;

// Common shape of the four actions, which all return a boolean; those without parameters take the
// empty default.
ZVAnyMap streamBooleanAction(const char* description, const ZVAnyMap& parameters = ZVAnyMap{}) {
    return ZVAnyMap{
        {ACTION_FIELD_DESCRIPTION, ZVAny(description)},
        {ACTION_FIELD_PARAMETERS, ZVAny(parameters)},
        {ACTION_FIELD_RETURN_TYPE, ZVAny(ACTION_RETURN_TYPE_BOOLEAN)},
        {ACTION_FIELD_RETURN_DESCRIPTION, ZVAny("`true` on success.")},
    };
}

} // namespace

// The constructor registers from this description by name, so a new action needs an entry here,
// its name in the constructor's list and a branch in callAction.
NodeTypeInfo StreamPlayerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "StreamPlayer";
    info.displayName = "Stream Player";
    info.description = "Plays online live streams.";
    info.categories = {NODE_CATEGORY_GENERATION, NODE_CATEGORY_MUSIC};
    info.configuration = ZVAnyMap{
        {"url", ZVAny(ZVAnyMap{
                    {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_STRING)},
                    {CONFIGURATION_FIELD_NAME, ZVAny("url")},
                    {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The URL of the stream to load on start")},
                })},
    };
    info.properties = ZVAnyMap{};
    const ZVAnyMap urlParameter{{"url", ZVAny(ZVAnyMap{
                                            {ACTION_PARAMETER_FIELD_NAME, ZVAny("url")},
                                            {ACTION_PARAMETER_FIELD_DESCRIPTION, ZVAny("The URL of the stream to load")},
                                            {ACTION_PARAMETER_FIELD_TYPE, ZVAny(ACTION_PARAMETER_TYPE_STRING)},
                                            {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(false)},
                                        })}};
    info.actions = ZVAnyMap{
        {"load", ZVAny(streamBooleanAction("Load a stream from a URL", urlParameter))},
        {"play", ZVAny(streamBooleanAction("Start playback of the loaded stream"))},
        {"stop", ZVAny(streamBooleanAction("Stop playback of the loaded stream"))},
        {"pause", ZVAny(streamBooleanAction("Pause playback of the loaded stream"))},
    };
    info.events = ZVAnyMap{};
    return info;
}

// The amount given to held_ adds the packet queue's byte limit, the PCM queue's starting capacity
// and the two conversion buffers: 2 * 48000 samples at 4 + 2 bytes each, or 576000 bytes.
StreamPlayerNode::StreamPlayerNode(const ZVAnyMap& config)
    : threads_(2, "[StreamPlayerNode]"),
      held_(AudioConverter::kMaxQueuedBytes + PCMBufferStreamAudioBus::kInitialCapacityBytes +
                2 * kMaxFrames * (sizeof(float) + sizeof(int16_t)),
            "[StreamPlayerNode] A stream's queues"),
      streamer_(AudioStreamer::create()), scratch_(2, kMaxFrames), samples_(2 * kMaxFrames) {
    if (streamer_) {
        // Raw pointers into streamer_, for use on the audio thread; they are valid only as long as
        // this node keeps that streamer.
        delegate_ = streamer_.get();
        audioBus_ = &streamer_->getAudioBus();
        numberOfChannels_ = streamer_->getNumOfChannels();
    }
    // Stays empty when the configuration has no url; the empty value is still registered, and
    // nothing loads until a load action comes.
    std::string url;
    if (config.hasKey("url"))
        url = ZVAny::convert<std::string>(config.at("url"));
    const NodeTypeInfo info = getNodeTypeInfo();
    registerConfiguration("url", info.getConfiguration("url"), ZVAny(url));
    // Registered with a null third argument, since callAction answers these names itself before
    // the base class sees them.
    for (const char* name : {"load", "play", "stop", "pause"})
        registerAction(name, info.getAction(name), nullptr);

    if (!url.empty() && streamer_) {
        // A configured stream starts playing by itself. A refused url is only logged, with its
        // secrets redacted, and the node is still constructed.
        if (streamer_->load(url))
            streamer_->play();
        else
            Logger::error("[StreamPlayerNode] Invalid url: " + redactUrlSecrets(url));
    }
}

StreamPlayerNode::~StreamPlayerNode() = default;

// Answers the node's own actions and passes other names to the base class. A load leaves the
// playing flag as it is, so a stream loaded into a node that is not playing needs a play as well.
Result<ZVAny> StreamPlayerNode::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == "load") {
        if (!parameters.hasKey("url"))
            return Error{"Missing 'url' parameter for 'load' action"};
        std::string url;
        // A value that cannot be converted to a string throws; the exception is turned into an
        // error result for the caller.
        try {
            url = ZVAny::convert<std::string>(parameters.at("url"));
        } catch (const std::exception&) {
            return Error{"Invalid 'url' parameter for 'load' action"};
        }
        if (url.empty())
            return Error{"Empty 'url' parameter for 'load' action"};
        if (!streamer_ || !streamer_->load(url))
            return Error{"Invalid 'url' parameter for 'load' action"};
        // Set only after the streamer took the url, so a failed load leaves the previous setting
        // in place.
        setConfigurationValue("url", ZVAny(url));
        return ZVAny(true);
    }
    if (name == "play" || name == "stop" || name == "pause") {
        if (streamer_) {
            if (name == "play")
                streamer_->play();
            else if (name == "stop")
                streamer_->stop();
            else
                streamer_->pause();
        }
        // These three answer true even when there is no streamer to act on.
        return ZVAny(true);
    }
    return SingleBusAudioSourceNode::callAction(name, parameters);
}

// Accepts only the streamer's own channel count, 2, as nothing here mixes up or down.
bool StreamPlayerNode::setBusFormat(AudioBusFormat& format) {
    return format.numberOfChannels == numberOfChannels_;
}

bool StreamPlayerNode::produce(AudioBus& output) noexcept {
    AudioBuffer<float>* buffer = output.getBuffer();
    if (buffer == nullptr)
        return true;
    // Must come before the reads below: a rate change empties the PCM queue, so this block does
    // not get samples made for the old rate.
    if (delegate_ != nullptr)
        delegate_->streamPlayerNodeDidChangeSampleRate(this, buffer->getSampleRate());
    // Cleared up front because each early exit below leaves the rest of the buffer untouched.
    buffer->clear();
    const uint32_t frames = buffer->getNumberOfFrames();
    const uint32_t channels = buffer->getNumberOfChannels();
    if (audioBus_ == nullptr || channels != numberOfChannels_)
        return true;

    float* scratch = scratch_.getBuffer();
    // Splits blocks longer than the scratch: 100000 frames are read as 48000, 48000 and 4000.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kMaxFrames, frames - done);
        // Answers either all n * channels samples or 0, which is why done can advance by n below.
        const uint32_t count = audioBus_->readRenderData(samples_.data(), n * channels);
        if (count == 0)
            break;  // nothing more now: the rest of the block stays silent
        if (buffer->getIsInterleaved()) {
            // Interleaved offsets count samples: after 48000 stereo frames the next write starts
            // at sample 96000.
            conversion::shortIntToFloat(samples_.data(), buffer->getWritePointer(0) + size_t{done} * channels, count);
        } else {
            conversion::shortIntToFloat(samples_.data(), scratch, count);
            // Separate channel buffers are offset in frames instead. The fixed pair of pointers
            // relies on the channel check above, which lets only the streamer's two channels
            // through.
            float* const destination[2] = {buffer->getWritePointer(0) + done, buffer->getWritePointer(1) + done};
            conversion::deinterleave(scratch, destination, 2, count / channels);
        }
        done += n;
    }
    return true;
}

} // namespace zentrova
