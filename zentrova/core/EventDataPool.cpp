#include <zentrova/core/EventDataPool.h>

namespace zentrova {

EventDataPool::EventDataPool(const ZVAnyMap& shape, std::size_t records)
    : size_(records), records_(new Record[records]) {
    for (std::size_t i = 0; i < size_; ++i)
        records_[i].data = ZVAny(shape);
}

EventDataPool::~EventDataPool() = default;

EventDataPool::Record* EventDataPool::claim(ZVAnyMap*& map) noexcept {
    for (std::size_t i = 0; i < size_; ++i) {
        Record& record = records_[i];
        // Claimed first, so that no other emission copies the record while its holders are counted
        // and its map refilled; only a claimed record is ever handed to listeners.
        if (record.claimed.exchange(true, std::memory_order_acquire))
            continue;
        if ((map = record.data.unsharedMap()) != nullptr)
            return &record;
        release(record);
    }
    return nullptr;
}

} // namespace zentrova
