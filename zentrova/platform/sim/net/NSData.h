/*
 * Holds a byte array that cannot change after construction, so one object can be shared by pointer
 * instead of copied. Both make() functions end in the constructor, which is public because
 * make_shared has to reach it.
 */
#pragma once

#include <zentrova/platform/sim/foundation/NSObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::sim {

// Immutable bytes.
class NSData : public NSObject {
public:
    static std::shared_ptr<NSData> make(std::vector<uint8_t> bytes) { return std::make_shared<NSData>(std::move(bytes)); }
    // Goes by the string's length, so zero bytes inside it are kept.
    static std::shared_ptr<NSData> make(const std::string& bytes) { return make(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t length() const { return bytes_.size(); }
    std::string toString() const { return std::string(bytes_.begin(), bytes_.end()); }

    const char* className() const override { return "NSData"; }
    bool isEqual(const NSObject& other) const override {
        const auto* data = dynamic_cast<const NSData*>(&other);
        // An object of another class gives a null cast and compares unequal.
        return data != nullptr && data->bytes_ == bytes_;
    }

    explicit NSData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

private:
    const std::vector<uint8_t> bytes_;
};

} // namespace zentrova::sim
