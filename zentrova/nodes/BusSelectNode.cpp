/*
 * Routes one of several input buses to a single output, with the choice held in one atomic index.
 * Control code writes that index through the registered property, which refuses a bad value, or
 * through setSelectedBus, which stores it and reports false. At the start of a block process loads
 * the index, checks it against the bus counts, then either copies the chosen bus with
 * channels::copyBus or clears the output and returns false. setBusFormats carries one format
 * across the node, starting from the side where one is known.
 */
#include <zentrova/nodes/BusSelectNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {

// The constructor looks up entries in the maps that getNodeTypeInfo builds under these same keys,
// so both places must keep using the same constants.
constexpr const char* kNumberOfInputs = "numberOfInputs";
constexpr const char* kSelectedBus = "selectedBus";
constexpr const char* kOutOfRange = "SelectedBus cannot be bigger than or equal than number of input buses.";

} // namespace

// The base class is initialised before the members, so getNumberOfInputs already answers when the
// constant member takes its copy of the count.
BusSelectNode::BusSelectNode(const ZVAnyMap& config)
    : AudioProcessorNode(busCountFromConfig(config, kNumberOfInputs, 2, "BusSelectNode"), 1),
      numberOfInputBuses_(getNumberOfInputs()) {
    registerConfiguration(kNumberOfInputs, getNodeTypeInfo().getConfiguration(kNumberOfInputs),
                          ZVAny(numberOfInputBuses_));
    registerProperty(kSelectedBus, getNodeTypeInfo().getProperty(kSelectedBus),
                     ZVAny(ZVAnyGetterWithResult(
                         [this]() -> Result<ZVAny> { return ZVAny(static_cast<int>(getSelectedBus())); })),
                     ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                         // A refused value returns the error before the store, so the previous
                         // selection stays in force. With 2 inputs, 1 is stored and 2 is refused.
                         const std::optional<unsigned> index = busIndexFromValue(value, numberOfInputBuses_);
                         if (!index)
                             return Error{kOutOfRange};
                         selectedBus_.store(*index, std::memory_order_relaxed);
                         return {};
                     })));
}

BusSelectNode::~BusSelectNode() = default;

ZVAnyMap BusSelectNode::getNumberOfInputsConfiguration() {
    return ZVAnyMap{
        {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
        {CONFIGURATION_FIELD_NAME, ZVAny("Number of Input Buses")},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The number of input audio buses to select from.")},
        {CONFIGURATION_FIELD_DEFAULT, ZVAny(2)},
        {CONFIGURATION_FIELD_MIN_VALUE, ZVAny(2)},
        {CONFIGURATION_FIELD_MAX_VALUE, ZVAny(64)},
    };
}

NodeTypeInfo BusSelectNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "BusSelect";
    info.displayName = "Bus Select";
    info.description =
        "Selects and forwards a single audio bus from multiple input audio buses to it's output.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    info.configuration = ZVAnyMap{{kNumberOfInputs, ZVAny(getNumberOfInputsConfiguration())}};
    // The maximum of 63 is the last index at the largest described count, 64. A given node is
    // bound by its own bus count, which the setter checks.
    info.properties = ZVAnyMap{
        {kSelectedBus, ZVAny(ZVAnyMap{
                           {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                           {PROPERTY_FIELD_DESCRIPTION, ZVAny("The currently selected bus index.")},
                           {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
                           {PROPERTY_FIELD_MAX_VALUE, ZVAny(63)},
                           {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
                       })},
    };
    return info;
}

unsigned BusSelectNode::getSelectedBus() const noexcept {
    return selectedBus_.load(std::memory_order_relaxed);
}

bool BusSelectNode::setSelectedBus(unsigned index) noexcept {
    // Relaxed order is enough because the index stands alone: no other data is published along
    // with it.
    selectedBus_.store(index, std::memory_order_relaxed);
    return index < numberOfInputBuses_;
}

bool BusSelectNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    // One set input is enough to take this branch. Once the inputs match, bus 0 can stand for all
    // of them, even if another bus supplied the format.
    if (inputFormats.isPartlySet()) {
        if (!AudioBusFormatList::matchBusFormats(inputFormats))
            return false;
        for (unsigned o = 0; o < outputFormats.getNumberOfBuses(); ++o)
            if (!formats::assign(outputFormats.getBusFormat(o), inputFormats.getBusFormat(0)))
                return false;
        return true;
    }
    if (outputFormats.getNumberOfBuses() == 0 || !outputFormats.getBusFormat(0).isSet())
        return false;
    for (unsigned i = 0; i < inputFormats.getNumberOfBuses(); ++i)
        inputFormats.getBusFormat(i) = outputFormats.getBusFormat(0);
    return true;
}

bool BusSelectNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    // A single load keeps the range check and the bus access on the same index, even if another
    // thread stores a new one during the block.
    const uint32_t selected = selectedBus_.load(std::memory_order_relaxed);
    if (outputs.getNumberOfBuses() == 0)
        return selected < numberOfInputBuses_;
    const AudioBus& output = outputs.getBus(0);
    // The second test guards getBus against a list shorter than the configured count; such a block
    // is treated like an index out of range.
    if (selected < numberOfInputBuses_ && selected < inputs.getNumberOfBuses()) {
        outOfRangeLog_.reset();
        channels::copyBus(inputs.getBus(selected), output);
        return true;
    }
    if (outOfRangeLog_.shouldLog() && Logger::isEnabled(LogLevel::Warning)) {
        // An exception leaving this noexcept function would end the program, so a failure while
        // logging is swallowed and the output is still cleared.
        try {
            Logger::warning(
                "[BusSelectNode][process] Current selected bus is bigger than number of input buses, "
                "outputting silence...");
        } catch (...) {
        }
    }
    output.clear();
    return false;
}

} // namespace zentrova
