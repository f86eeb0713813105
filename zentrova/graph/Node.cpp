/*
 * Gives each graph node its bus counts, title, type text and memory. The constructor registers the
 * three shared properties from schema entries that are built once out of getObjectTypeInfo, adding
 * only what differs per node: two fixed counts and a pair of title callbacks. Reads by key are
 * answered here for the counts and the type, and everything else, the title included, goes on to
 * ZentrovaObject. The type is not stored in Node: it is read from the object subtype at each call,
 * so it is empty until someone sets that subtype.
 */
#include <zentrova/graph/Node.h>

#include <zentrova/core/Logger.h>
#include <zentrova/graph/NodeStorage.h>
#include <zentrova/objects/ObjectTypeInfoLookup.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <memory>
#include <stdexcept>

namespace zentrova {

namespace {

constexpr const char* kNotInitialized = "[Node] Zentrova SDK has not been initialized.";

constexpr const char* kNumberOfInputs = "numberOfInputs";
constexpr const char* kNumberOfOutputs = "numberOfOutputs";
constexpr const char* kTitle = "title";
constexpr const char* kType = "type";
constexpr const char* kGetState = "getState";

// The schema entries every node registers, read once per process from Node's type information
// (the same for every node) instead of being rebuilt by each constructor. Never destroyed, like
// the object store, so nodes built during static destruction still find them.
struct NodeMemberEntries {
    std::shared_ptr<const ZVAnyMap> numberOfInputs;
    std::shared_ptr<const ZVAnyMap> numberOfOutputs;
    std::shared_ptr<const ZVAnyMap> title;
};

const NodeMemberEntries& nodeMemberEntries() {
    // The initialiser of a local static runs once even when several threads arrive together, and
    // the first node built pays for it. Later calls only read the finished entries.
    static const NodeMemberEntries* entries = [] {
        const ZVAnyMap typeInfo = Node::getObjectTypeInfo();
        return new NodeMemberEntries{
            std::make_shared<const ZVAnyMap>(getObjectProperty(typeInfo, kNumberOfInputs)),
            std::make_shared<const ZVAnyMap>(getObjectProperty(typeInfo, kNumberOfOutputs)),
            std::make_shared<const ZVAnyMap>(getObjectProperty(typeInfo, kTitle))};
    }();
    return *entries;
}

} // namespace

// The counts are set before the body runs, so the registrations below can read them. When the SDK
// check throws, no property has been registered yet.
Node::Node(uint32_t numberOfInputs, uint32_t numberOfOutputs)
    : ZentrovaObject("node"), numberOfInputs_(numberOfInputs), numberOfOutputs_(numberOfOutputs) {
    // A node built before start-up would miss the type information and factories that the SDK
    // installs; refuse loudly rather than hand out a half-described object.
    if (!ZentrovaRuntime::isInitialized()) {
        Logger::error(kNotInitialized);
        throw std::runtime_error(kNotInitialized);
    }

    const NodeMemberEntries& entries = nodeMemberEntries();

    // The shared entry carries type, read-only flag and description, and the field added here
    // carries this node's own number. A plain value is enough because the count is const: a node
    // built with 2 inputs reports 2 for life.
    registerSharedProperty(
        kNumberOfInputs, entries.numberOfInputs,
        SchemaFields{{PROPERTY_FIELD_VALUE, ZVAny(static_cast<unsigned int>(numberOfInputs_))}});
    registerSharedProperty(
        kNumberOfOutputs, entries.numberOfOutputs,
        SchemaFields{{PROPERTY_FIELD_VALUE, ZVAny(static_cast<unsigned int>(numberOfOutputs_))}});

    // Both callbacks capture this and work on title_ directly, so a read gives the current title.
    // They must not be called after the node is gone; copying is deleted, so no second node can
    // inherit callbacks bound to the first.
    registerSharedProperty(kTitle, entries.title, ZVAny([this]() -> Result<ZVAny> { return ZVAny(title_); }),
                           ZVAny([this](const ZVAny& value) -> Result<void> {
                               // Convert first: a value that cannot become text throws and leaves the title
                               // as it was.
                               std::string text = ZVAny::convert<std::string>(value);
                               title_ = std::move(text);
                               return {};
                           }));
}

Node::~Node() = default;

#if defined(__SANITIZE_ADDRESS__)
#define ZENTROVA_NODES_FROM_GLOBAL_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a compiler without __has_feature could not parse the call, even
// behind a defined() check on the same line.
#define ZENTROVA_NODES_FROM_GLOBAL_HEAP 1
#endif
#endif

#if defined(ZENTROVA_NODES_FROM_GLOBAL_HEAP)
void* Node::operator new(std::size_t size) {
    return ::operator new(size);
}

void Node::operator delete(void* pointer, std::size_t size) noexcept {
    ::operator delete(pointer, size);
}
#else
void* Node::operator new(std::size_t size) {
    return NodeStorage::getInstance().allocate(size);
}

// The size must be the one allocate was given. Deleting through a Node pointer keeps that true,
// since the virtual destructor makes the language pass the size of the concrete class.
void Node::operator delete(void* pointer, std::size_t size) noexcept {
    NodeStorage::getInstance().deallocate(pointer, size);
}
#endif

// Chosen by the language for classes aligned more strictly than plain new guarantees. It needs the
// matching aligned delete below, as this memory never came from NodeStorage.
void* Node::operator new(std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}

void Node::operator delete(void* pointer, std::size_t size, std::align_val_t alignment) noexcept {
    ::operator delete(pointer, size, alignment);
}

// Describes the members without any node's values, nested as properties, then name, then fields.
// nodeMemberEntries looks the entries up by the same name constants, so a property renamed in only
// one place would not be found there.
ZVAnyMap Node::getObjectTypeInfo() {
    ZVAnyMap inputs{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny("The number of inputs of the node.")},
    };
    ZVAnyMap outputs{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(true)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny("The number of outputs of the node.")},
    };
    ZVAnyMap title{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_STRING)},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny("The title of the node.")},
        {PROPERTY_FIELD_DEFAULT_VALUE, ZVAny(std::string())},
    };
    ZVAnyMap properties{
        {kNumberOfInputs, ZVAny(inputs)},
        {kNumberOfOutputs, ZVAny(outputs)},
        {kTitle, ZVAny(title)},
    };
    return ZVAnyMap{{OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(properties)}};
}

std::string Node::getType() const {
    const auto subtype = getObjectSubtype();
    return subtype ? *subtype : std::string();
}

Result<ZVAny> Node::getValue(const std::string& key) {
    if (key == kNumberOfInputs)
        return ZVAny(static_cast<unsigned int>(numberOfInputs_));
    if (key == kNumberOfOutputs)
        return ZVAny(static_cast<unsigned int>(numberOfOutputs_));
    if (key == kType)
        return ZVAny(getType());
    return ZentrovaObject::getValue(key);
}

Result<ZVAny> Node::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == kGetState) {
        // The base builds the state first and the type is set on that map afterwards. A node
        // without a subtype still gets the key, with empty text.
        ZVAnyMap state = ZVAny::convert<ZVAnyMap>(ZentrovaObject::callAction(name, parameters).value());
        state.set(kType, ZVAny(getType()));
        return ZVAny(state);
    }
    return ZentrovaObject::callAction(name, parameters);
}

} // namespace zentrova
