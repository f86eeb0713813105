#pragma once

#include <zentrova/core/ZVAny.h>

#include <memory>
#include <string>

namespace zentrova {

class Node;
class ZentrovaObject;

// Control thread. The node that a wrapping node (a resampled source or sink) runs itself, built from
// a node description ("type", optional "id"/"objectID", "configuration"/"config", "properties")
// below `parent` and filed in the object store; the caller owns it. A description that is not a map
// throws the conversion's exception. A node that cannot be built is logged at error level, as
// "[<className>] Could not create node: " and the reason, or "[<className>] Could not create node."
// when the factory gave something that is no node, and answers null.
std::unique_ptr<Node> createWrappedNode(const ZVAny& description, ZentrovaObject* parent,
                                        const std::string& className);

} // namespace zentrova
