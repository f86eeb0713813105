/*
 * Keeps a bitmap of ids under summary bitmaps, where a set bit means the word below it is nonzero.
 * Insertion and removal climb from the id's bit only as far as a summary must change, and the
 * lowest-member search descends from the top word.
 */
#include <zentrova/graph/VertexSet.h>

#include <algorithm>
#include <bit>

namespace zentrova {

void VertexSet::reserve(uint32_t capacity) {
    capacity_ = capacity;
    levels_.clear();
    std::size_t bits = std::max<std::size_t>(capacity, 1);
    // Capacity 5000 gives levels of 79, 2 and 1 words; the loop runs at least once, so even
    // capacity 0 gets a top word.
    do {
        const std::size_t words = (bits + 63) / 64;
        levels_.emplace_back(words, 0);
        bits = words;
    } while (bits > 1);
}

void VertexSet::clear() noexcept {
    for (auto& level : levels_)
        std::fill(level.begin(), level.end(), 0);
}

void VertexSet::assign(const VertexSet& other) noexcept {
    if (other.capacity_ != capacity_ || other.levels_.size() != levels_.size()) {
        clear();
        return;
    }
    for (std::size_t k = 0; k < levels_.size(); ++k)
        std::copy(other.levels_[k].begin(), other.levels_[k].end(), levels_[k].begin());
}

void VertexSet::insert(uint32_t id) noexcept {
    if (id >= capacity_)
        return;
    std::size_t index = id;
    for (auto& level : levels_) {
        uint64_t& word = level[index / 64];
        const bool wasEmpty = word == 0;
        word |= uint64_t{1} << (index % 64);
        // A word that already had a bit is already marked in every level above.
        if (!wasEmpty)
            return;
        index /= 64;
    }
}

void VertexSet::erase(uint32_t id) noexcept {
    if (id >= capacity_)
        return;
    std::size_t index = id;
    for (auto& level : levels_) {
        uint64_t& word = level[index / 64];
        word &= ~(uint64_t{1} << (index % 64));
        if (word != 0)
            return;
        index /= 64;
    }
}

bool VertexSet::contains(uint32_t id) const noexcept {
    return id < capacity_ && (levels_[0][id / 64] >> (id % 64) & 1u) != 0;
}

uint32_t VertexSet::first() const noexcept {
    if (levels_.empty() || levels_.back()[0] == 0)
        return NONE;
    std::size_t index = 0;
    for (std::size_t k = levels_.size(); k-- > 0;) {
        const uint64_t word = levels_[k][index];
        // For lowest id 130, level 1 yields index 2, then level 0 yields 2 * 64 + 2.
        index = index * 64 + static_cast<std::size_t>(std::countr_zero(word));
    }
    return static_cast<uint32_t>(index);
}

} // namespace zentrova
