#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <memory>

namespace zentrova::sim {

// The placeholder object for "no value" inside arrays and dictionaries, which cannot hold nil.
// Assumed platform behaviour: one instance per process; its description is "<null>".
class NSNull : public NSObject {
public:
    static std::shared_ptr<NSNull> null();

    const char* className() const override { return "NSNull"; }
    std::string description() const override { return "<null>"; }

    NSNull() = default;
};

} // namespace zentrova::sim
