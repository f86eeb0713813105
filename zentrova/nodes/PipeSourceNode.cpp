/*
 * Reads audio from a pipe found by its ID and follows registry changes without making the audio
 * thread wait. A control thread stores the ID under the registry's mutex and the generation
 * advances; the next getPipe call notices the difference and exchanges the held pipe in resolve.
 * Negotiation and produce both begin with getPipe, so a new ID, a rename or a vanished sink takes
 * effect at the first of these calls that gets the mutex.
 */
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/nodes/PipeSourceNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/NodeLimits.h>
#include <zentrova/nodes/Pipe.h>
#include <zentrova/nodes/PipeRegistry.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <mutex>

namespace zentrova {

namespace {

// Built once: the audio thread may log it.
const std::string kPipeIDNotSet = "[PipeSourceNode] Pipe ID is not set.";

} // namespace

PipeSourceNode::PipeSourceNode(const ZVAnyMap&) {
    registerProperty("pipeID", getNodeTypeInfo().getProperty("pipeID"),
                     ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(getPipeID()); })),
                     ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                         setPipeID(ZVAny::convert<std::string>(value));
                         return {};
                     })));
}

PipeSourceNode::~PipeSourceNode() {
    PipeRegistry& registry = PipeRegistry::getInstance();
    // lockedRelease needs the mutex, which changeUnderLock holds while the lambda runs. Unlike
    // resolve, this may wait for it, so the node must not be destroyed on the audio thread.
    registry.changeUnderLock([&] {
        registry.lockedRelease(pipe_);
        pipe_ = nullptr;
    });
}

NodeTypeInfo PipeSourceNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "PipeSource";
    info.displayName = "Pipe Source";
    info.description = "Receives audio data from a Pipe. A pipe can be used to avoid cycles in the audio graph.";
    info.categories = {NODE_CATEGORY_UTILITY};
    info.properties = ZVAnyMap{{"pipeID", ZVAny(ZVAnyMap{
                                              {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_STRING)},
                                              {PROPERTY_FIELD_DESCRIPTION, ZVAny("The ID of the pipe to use.")},
                                              {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(std::string())},
                                              {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                                          })}};
    return info;
}

std::string PipeSourceNode::getPipeID() const {
    std::lock_guard lock(PipeRegistry::getInstance().getMutex());
    return pipeID_;
}

void PipeSourceNode::setPipeID(const std::string& pipeID) {
    // Leaves pipe_ alone, since that belongs to the audio thread: the old pipe stays in use until
    // resolve gets the mutex.
    PipeRegistry::getInstance().changeUnderLock([&] { pipeID_ = pipeID; });
}

void PipeSourceNode::resolve() noexcept {
    PipeRegistry& registry = PipeRegistry::getInstance();
    // Read before the lookup on purpose. If the generation moves from 5 to 6 after this line, 5 is
    // stored below and the next call looks again. At worst a lookup is repeated, whereas a value
    // read after the lookup could cover a change the lookup had not seen.
    const uint64_t generation = registry.getGeneration();
    // The registry starts at 1 and seenGeneration_ at 0, so the first call gets past this test.
    if (generation == seenGeneration_)
        return;
    std::unique_lock lock(registry.getMutex(), std::try_to_lock);
    if (!lock.owns_lock())
        return; // a control thread is changing the table: keep what we have, look again next block
    Pipe* found = pipeID_.empty() ? nullptr : registry.lockedAcquire(pipeID_);
    // The new pipe is acquired before the old one is released. When both are the same pipe, its
    // users go from 2 (sink and this source) to 3 and back, and never drop to zero in between.
    registry.lockedRelease(pipe_);
    pipe_ = found;
    // Resolved says that a non-empty ID was looked up, not that it was found: pipe_ is null when
    // no pipe has the ID.
    resolution_ = pipeID_.empty() ? Resolution::NoID : Resolution::Resolved;
    seenGeneration_ = generation;
}

Pipe* PipeSourceNode::getPipe() noexcept {
    resolve();
    // Tests the stored result instead of pipeID_, which may be read only under the mutex.
    if (resolution_ == Resolution::NoID) {
        if (noIDLog_.shouldLog()) {
            try {
                Logger::error(kPipeIDNotSet);
            } catch (...) {
                // A failing log destination must not unwind through the audio thread.
            }
        }
    } else {
        noIDLog_.reset();
    }
    return pipe_;
}

bool PipeSourceNode::setBusFormat(AudioBusFormat& output) {
    Pipe* pipe = getPipe();
    if (pipe == nullptr)
        return false;
    if (output.numberOfFrames > NODE_MAX_NUMBER_OF_FRAMES)
        return FormatRefusal::refuse([&] {
            return "[PipeSourceNode] Number of frames " + std::to_string(output.numberOfFrames) +
                   " exceeds the maximum of " + std::to_string(NODE_MAX_NUMBER_OF_FRAMES) + ".";
        });
    return pipe->setBusFormat(output);
}

bool PipeSourceNode::produce(AudioBus& output) noexcept {
    Pipe* pipe = getPipe();
    // A missing pipe and a failed read end alike: the bus may still hold older samples, so it is
    // cleared before false is returned.
    if (pipe != nullptr && pipe->produce(output))
        return true;
    output.clear();
    return false;
}

} // namespace zentrova
