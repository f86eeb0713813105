#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova {

class ZentrovaObject;

// Objects by a text of theirs (the store keeps one index by ID and one by URI), each text with the
// list of its objects, kept in whatever order the owner keeps it.
//
// An open-addressed table of hashed texts: a lookup, the road of every control call by address,
// hashes the text once, reads a slot or two and compares one text, however many objects there are.
// A node-based map of a few dozen entries scans every entry instead, comparing texts as it goes,
// and the texts of one graph's objects mostly share their length and their first bytes.
//
// No lock: the owner keeps its calls to one thread at a time.
class ObjectIndex {
public:
    using List = std::vector<ZentrovaObject*>;

    ObjectIndex() = default;
    ObjectIndex(const ObjectIndex&) = delete;
    ObjectIndex& operator=(const ObjectIndex&) = delete;

    // The text's list, added empty for a new text. It stays where it is until the text is erased.
    List& listFor(std::string_view text);
    // The text's list, or null.
    List* find(std::string_view text) noexcept;
    const List* find(std::string_view text) const noexcept;
    // Drops the text and its list; nothing for an unknown text.
    void erase(std::string_view text) noexcept;

    std::size_t size() const noexcept { return count_; }

    // The hash the table files a text under. Every byte counts, so texts made to share a length and
    // their ends still spread over the table.
    static uint64_t hash(std::string_view text) noexcept;

private:
    struct Entry {
        std::string text;
        List objects;
    };
    struct Slot {
        uint64_t hash = 0;
        std::unique_ptr<Entry> entry; // null: free
    };

    // Compared a word at a time in line: a match of the hash is nearly always the text itself, and
    // a library call would cost more than the comparison.
    static bool sameText(const std::string& stored, std::string_view text) noexcept;
    // The slot holding the text, or the free slot that ends its run.
    std::size_t slotOf(std::string_view text, uint64_t hash) const noexcept;
    void grow();

    std::vector<Slot> slots_; // a power of two of them, at most half taken
    std::size_t count_ = 0;
};

// Implementation details

inline uint64_t ObjectIndex::hash(std::string_view text) noexcept {
    // Multiply-and-fold of eight-byte words: each step mixes two words through one 64 x 64 -> 128
    // bit product, and two runs go side by side over long texts.
    const auto fold = [](uint64_t a, uint64_t b) noexcept {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    };
    const auto word = [](const char* p) noexcept {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    constexpr uint64_t k0 = 0xa0761d6478bd642full;
    constexpr uint64_t k1 = 0xe7037ed1a0b428dbull;
    constexpr uint64_t k2 = 0x8ebc6af09c88c6e3ull;
    const char* p = text.data();
    const std::size_t length = text.size();
    uint64_t seed = k0 ^ length;
    uint64_t a = 0;
    uint64_t b = 0;
    if (length <= 16) {
        if (length >= 8) {
            a = word(p);
            b = word(p + length - 8);
        } else if (length >= 4) {
            uint32_t head;
            uint32_t tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + length - 4, 4);
            a = head;
            b = tail;
        } else if (length > 0) {
            a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
                (uint64_t{static_cast<unsigned char>(p[length / 2])} << 8) | static_cast<unsigned char>(p[length - 1]);
        }
    } else {
        std::size_t left = length;
        if (left > 32) {
            uint64_t other = seed;
            do {
                seed = fold(word(p) ^ k1, word(p + 8) ^ seed);
                other = fold(word(p + 16) ^ k2, word(p + 24) ^ other);
                p += 32;
                left -= 32;
            } while (left > 32);
            seed ^= other;
        }
        // The last sixteen bytes, overlapping what came before when the text is not a multiple;
        // folded beside the sixteen before them rather than after.
        a = word(p + left - 16);
        b = word(p + left - 8);
        if (left > 16)
            return fold(fold(word(p) ^ k1, word(p + 8) ^ seed) ^ length, fold(a ^ k2, b ^ seed));
    }
    return fold(k1 ^ length, fold(a ^ k1, b ^ seed));
}

inline bool ObjectIndex::sameText(const std::string& stored, std::string_view text) noexcept {
    const std::size_t length = text.size();
    if (stored.size() != length)
        return false;
    const char* a = stored.data();
    const char* b = text.data();
    const auto same = [a, b](std::size_t at, auto width) noexcept {
        decltype(width) x;
        decltype(width) y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (length >= 8) {
        // Whole words, the last one overlapping what came before.
        for (std::size_t i = 0; i + 8 < length; i += 8)
            if (!same(i, uint64_t{}))
                return false;
        return same(length - 8, uint64_t{});
    }
    if (length >= 4)
        return same(0, uint32_t{}) && same(length - 4, uint32_t{});
    for (std::size_t i = 0; i < length; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

inline std::size_t ObjectIndex::slotOf(std::string_view text, uint64_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == nullptr || (slot.hash == hash && sameText(slot.entry->text, text)))
            return i;
    }
}

inline ObjectIndex::List* ObjectIndex::find(std::string_view text) noexcept {
    if (count_ == 0)
        return nullptr;
    Entry* entry = slots_[slotOf(text, hash(text))].entry.get();
    return entry != nullptr ? &entry->objects : nullptr;
}

inline const ObjectIndex::List* ObjectIndex::find(std::string_view text) const noexcept {
    return const_cast<ObjectIndex*>(this)->find(text);
}

} // namespace zentrova
