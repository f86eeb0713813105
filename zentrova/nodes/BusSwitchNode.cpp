/*
 * Sends one input bus to the output named by an atomic index and silences the other outputs. The
 * property setter and setSelectedBus write the index from control code, and process loads it at
 * the start of a block, so a change takes effect at a block boundary. Every output in the list is
 * visited in each block, because the one that was selected before must be cleared once the
 * selection moves on. setBusFormats works from the input when its format is set and otherwise from
 * the outputs.
 */
#include <zentrova/nodes/BusSwitchNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {

constexpr const char* kNumberOfOutputs = "numberOfOutputs";
constexpr const char* kSelectedBusIndex = "selectedBusIndex";
constexpr const char* kOutputBusOutOfRange = "SelectedBus cannot be bigger than or equal than number of output buses.";

} // namespace

// The count is read back from the base class, which is already constructed here, and then bounds
// the index in the setter, setSelectedBus and process.
BusSwitchNode::BusSwitchNode(const ZVAnyMap& config)
    : AudioProcessorNode(1, busCountFromConfig(config, kNumberOfOutputs, 2, "BusSwitchNode")),
      numberOfOutputBuses_(getNumberOfOutputs()) {
    registerProperty(kSelectedBusIndex, getNodeTypeInfo().getProperty(kSelectedBusIndex),
                     ZVAny(ZVAnyGetterWithResult(
                         [this]() -> Result<ZVAny> { return ZVAny(static_cast<int>(getSelectedBus())); })),
                     ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                         // The range check comes before the store, so a refused value leaves the
                         // current routing untouched. With 2 outputs, 0 and 1 pass and 2 returns
                         // the error.
                         const std::optional<unsigned> index = busIndexFromValue(value, numberOfOutputBuses_);
                         if (!index)
                             return Error{kOutputBusOutOfRange};
                         selectedBus_.store(*index, std::memory_order_relaxed);
                         return {};
                     })));
}

BusSwitchNode::~BusSwitchNode() = default;

ZVAnyMap BusSwitchNode::getNumberOfOutputsConfiguration() {
    return ZVAnyMap{
        {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
        {CONFIGURATION_FIELD_NAME, ZVAny("Number of Output Buses")},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The number of output audio buses to select from.")},
        {CONFIGURATION_FIELD_DEFAULT, ZVAny(2)},
        {CONFIGURATION_FIELD_MIN_VALUE, ZVAny(2)},
        {CONFIGURATION_FIELD_MAX_VALUE, ZVAny(64)},
    };
}

NodeTypeInfo BusSwitchNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "BusSwitch";
    info.displayName = "Bus Switch";
    info.description =
        "Forwards a single input audio bus to a single output audio bus out of multiple output "
        "audio buses.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    info.configuration = ZVAnyMap{{kNumberOfOutputs, ZVAny(getNumberOfOutputsConfiguration())}};
    // The range here is fixed for the type: 63 is the last index of 64 outputs. The setter applies
    // the tighter limit of the actual node.
    info.properties = ZVAnyMap{
        {kSelectedBusIndex,
         ZVAny(ZVAnyMap{
             {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
             {PROPERTY_FIELD_DESCRIPTION,
              ZVAny("The index of the output bus to which the input audio will be routed.")},
             {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(0)},
             {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
             {PROPERTY_FIELD_MAX_VALUE, ZVAny(63)},
             {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
         })},
    };
    return info;
}

unsigned BusSwitchNode::getSelectedBus() const noexcept {
    return selectedBus_.load(std::memory_order_relaxed);
}

bool BusSwitchNode::setSelectedBus(unsigned index) noexcept {
    // The store happens even when the answer is false. With 2 outputs, setting 5 replaces a
    // working index and process then clears both outputs.
    selectedBus_.store(index, std::memory_order_relaxed);
    return index < numberOfOutputBuses_;
}

bool BusSwitchNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    if (inputFormats.getNumberOfBuses() == 0)
        return false;
    // Taken by reference, so the assignment at the end writes the outputs' format into the
    // caller's list.
    AudioBusFormat& input = inputFormats.getBusFormat(0);
    if (input.isSet()) {
        // There is no rollback: if a later output refuses the format, the outputs before it keep
        // what they were given.
        for (unsigned o = 0; o < outputFormats.getNumberOfBuses(); ++o)
            if (!formats::assign(outputFormats.getBusFormat(o), input))
                return false;
        return true;
    }
    // Nothing known on either side: no format could be settled, so say so rather than answer true
    // with every format still unset.
    if (!outputFormats.isPartlySet() || !AudioBusFormatList::matchBusFormats(outputFormats))
        return false;
    // Bus 0 can be read here because the match above has brought the outputs to one format, even
    // if a different output supplied it.
    input = outputFormats.getBusFormat(0);
    return true;
}

bool BusSwitchNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    // Loaded once, so all outputs of the block are judged by the same index; loading it inside the
    // loop could feed two outputs or none.
    const uint32_t selected = selectedBus_.load(std::memory_order_relaxed);
    const bool inRange = selected < numberOfOutputBuses_;
    for (unsigned o = 0; o < outputs.getNumberOfBuses(); ++o) {
        const AudioBus& output = outputs.getBus(o);
        // With 3 outputs and index 1, output 1 gets the copy and outputs 0 and 2 are cleared. An
        // empty input list clears the selected output too, yet the block still returns true.
        if (inRange && o == selected && inputs.getNumberOfBuses() > 0)
            channels::copyBus(inputs.getBus(0), output);
        else
            output.clear();
    }
    if (inRange) {
        outOfRangeLog_.reset();
        return true;
    }
    if (outOfRangeLog_.shouldLog() && Logger::isEnabled(LogLevel::Warning)) {
        // The function is noexcept, so an exception from the logger has to be stopped here or it
        // would terminate the program.
        try {
            Logger::warning(
                "[BusSwitchNode][process] Current selected bus is bigger than number of output buses, "
                "outputting silence...");
        } catch (...) {
        }
    }
    return false;
}

} // namespace zentrova
