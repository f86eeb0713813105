#pragma once

#include <string>
#include <vector>

namespace zentrova {

// What a node type takes that its published type information need not show: the configuration
// keys its constructor reads and the property names its setValue answers itself (beside the
// properties it registers). Given with the type's registration and read only by the strict reading
// of graph descriptions (GraphDescriptionCheck); never published, so `types` and "getTypeInfo"
// answer the type information as it is. A test builds every built-in type through a configuration
// that records what it reads, so a list cannot drift from its constructor.
struct NodeKeys {
    std::vector<std::string> configuration;
    std::vector<std::string> properties;
};

} // namespace zentrova
