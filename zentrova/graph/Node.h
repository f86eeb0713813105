#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace zentrova {

// Every element that can be placed in an audio graph: an addressable object of type "node" with a
// fixed number of input and output buses and an editable title. A graph holds plain nodes (event
// sources, counters) but runs only AudioNodes.
//
// The node's type is its object subtype, the qualified type name ("Zentrova.Gain") that the concrete
// class or the object factory sets; a node without a subtype has the empty type.
//
// Control thread: construction, properties, actions. The bus counts never change.
class Node : public ZentrovaObject {
public:
    // Control thread. Nodes exist only inside an initialised SDK: before that the constructor logs
    // "[Node] Zentrova SDK has not been initialized." and throws std::runtime_error with that text,
    // which factories and callers turn into an error result.
    Node(uint32_t numberOfInputs, uint32_t numberOfOutputs);
    ~Node() override;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Node objects made with new sit side by side in NodeStorage, so that a graph's walks over
    // thousands of them read memory in order (under AddressSanitizer they come from the global
    // heap, where it checks each one). An over-aligned node class comes from the global heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer, std::size_t size) noexcept;
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* pointer, std::size_t size, std::align_val_t alignment) noexcept;

    // The members every node has ("numberOfInputs", "numberOfOutputs", "title"), merged into the
    // type information of every node type.
    static ZVAnyMap getObjectTypeInfo();

    // Any thread. The object subtype, or the empty text when there is none.
    std::string getType() const;

    uint32_t getNumberOfInputs() const { return numberOfInputs_; }
    uint32_t getNumberOfOutputs() const { return numberOfOutputs_; }

    // Answers "numberOfInputs", "numberOfOutputs" and "type" (exact, case-sensitive), the rest
    // through the object base.
    Result<ZVAny> getValue(const std::string& key) override;

    // "getState" adds "type" to the object base's state map.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

private:
    const uint32_t numberOfInputs_;
    const uint32_t numberOfOutputs_;
    // Written by the control side through the property "title".
    std::string title_;
};

} // namespace zentrova
