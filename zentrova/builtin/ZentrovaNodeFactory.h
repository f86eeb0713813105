#pragma once

#include <zentrova/graph/NodeFactory.h>

#include <string>
#include <vector>

namespace zentrova {

// The built-in node factory, prefix "Zentrova". Its constructor registers the built-in node types
// in one fixed order (the table in ZentrovaNodeFactory.cpp), so the published type list is the same
// in every process. The SDK makes one at start-up and hands it to the object factory.
class ZentrovaNodeFactory : public NodeFactory {
public:
    ZentrovaNodeFactory();
    ~ZentrovaNodeFactory() override;

    std::string getNodeTypePrefix() const override;

    // The short names of the built-in types, in registration order, including rows whose class
    // this build does not have yet.
    static std::vector<std::string> getBuiltInNodeTypeNames();
};

} // namespace zentrova
