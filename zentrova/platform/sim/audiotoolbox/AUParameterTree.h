#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::sim {

using AUValue = float;
using AUParameterAddress = uint64_t;

// One parameter of an audio unit: an address and a value.
class AUParameter : public NSObject {
public:
    AUParameter(std::string identifier, AUParameterAddress address) : identifier_(std::move(identifier)), address_(address) {}
    const std::string& identifier() const { return identifier_; }
    AUParameterAddress address() const { return address_; }
    const char* className() const override { return "AUParameter"; }

private:
    const std::string identifier_;
    const AUParameterAddress address_;
};

// The parameters of an audio unit with the three callbacks its implementor supplies: the text of
// a value, the observer of a value set, the provider of a value read.
//
// Assumed platform behaviour: without a callback the text of a value is its decimal form and a read
// answers 0.0; asking with a nil value means the parameter's current one.
class AUParameterTree : public NSObject {
public:
    using StringFromValue = std::function<std::string(const AUParameter* parameter, const AUValue* value)>;
    using ValueObserver = std::function<void(const AUParameter* parameter, AUValue value)>;
    using ValueProvider = std::function<AUValue(const AUParameter* parameter)>;

    // createTreeWithChildren:.
    static std::shared_ptr<AUParameterTree> createTreeWithChildren(std::vector<std::shared_ptr<AUParameter>> children);

    const std::vector<std::shared_ptr<AUParameter>>& allParameters() const { return children_; }

    void setImplementorStringFromValueCallback(StringFromValue callback) { stringFromValue_ = std::move(callback); }
    void setImplementorValueObserver(ValueObserver observer) { valueObserver_ = std::move(observer); }
    void setImplementorValueProvider(ValueProvider provider) { valueProvider_ = std::move(provider); }

    // What a host sees: the text of a value (nil: the current one), a value read and a value set.
    std::string stringFromValue(const AUParameter* parameter, const AUValue* value) const;
    AUValue valueOf(const AUParameter* parameter) const;
    void setValue(const AUParameter* parameter, AUValue value) const;

    const char* className() const override { return "AUParameterTree"; }

    explicit AUParameterTree(std::vector<std::shared_ptr<AUParameter>> children) : children_(std::move(children)) {}

private:
    const std::vector<std::shared_ptr<AUParameter>> children_;
    StringFromValue stringFromValue_;
    ValueObserver valueObserver_;
    ValueProvider valueProvider_;
};

} // namespace zentrova::sim
