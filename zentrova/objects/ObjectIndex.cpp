#include <zentrova/objects/ObjectIndex.h>

#include <utility>

namespace zentrova {

ObjectIndex::List& ObjectIndex::listFor(std::string_view text) {
    if (2 * (count_ + 1) > slots_.size())
        grow();
    const uint64_t h = hash(text);
    Slot& slot = slots_[slotOf(text, h)];
    if (slot.entry == nullptr) {
        slot.entry = std::make_unique<Entry>(Entry{std::string(text), {}});
        slot.hash = h;
        ++count_;
    }
    return slot.entry->objects;
}

void ObjectIndex::erase(std::string_view text) noexcept {
    if (count_ == 0)
        return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slotOf(text, hash(text));
    if (slots_[hole].entry == nullptr)
        return;
    slots_[hole].entry.reset();
    --count_;
    // Every entry of the run after the hole that may sit there moves up into it, so that no lookup
    // stops at the hole short of its entry: an entry may move back to the hole when its home slot
    // lies no further on than the hole, counting from where it is.
    for (std::size_t i = (hole + 1) & mask; slots_[i].entry != nullptr; i = (i + 1) & mask) {
        const std::size_t home = static_cast<std::size_t>(slots_[i].hash) & mask;
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            slots_[hole] = std::move(slots_[i]);
            hole = i;
        }
    }
}

void ObjectIndex::grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : 2 * slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
        if (slot.entry == nullptr)
            continue;
        std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
        while (slots_[i].entry != nullptr)
            i = (i + 1) & mask;
        slots_[i] = std::move(slot);
    }
}

} // namespace zentrova
