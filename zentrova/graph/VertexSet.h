#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zentrova {

// A set of vertex ids below a capacity fixed by reserve(), answering its lowest member in a few
// word reads however many ids it spans: one bit per id, and above them a bit per nonzero word, up
// to one word at the top. Format negotiation keeps its candidates in such sets so that choosing the
// next node costs the same for a graph of ten nodes as for one of ten thousand.
//
// reserve() allocates; nothing else does, so the set can be used on the audio thread once sized.
// One thread at a time.
class VertexSet {
public:
    static constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();

    // Control thread. Room for the ids 0 to capacity - 1; the set is left empty.
    void reserve(uint32_t capacity);

    void clear() noexcept;
    // Becomes a copy of other, which must have been given the same capacity; never allocates.
    void assign(const VertexSet& other) noexcept;
    // Ids at or above the capacity are ignored.
    void insert(uint32_t id) noexcept;
    void erase(uint32_t id) noexcept;
    bool contains(uint32_t id) const noexcept;
    // The lowest member, or NONE.
    uint32_t first() const noexcept;

private:
    uint32_t capacity_ = 0;
    // levels_[0] holds a bit per id; levels_[k + 1] a bit per nonzero word of levels_[k]; the last
    // level is one word.
    std::vector<std::vector<uint64_t>> levels_;
};

} // namespace zentrova
