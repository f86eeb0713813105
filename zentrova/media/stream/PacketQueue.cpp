#include <zentrova/media/stream/PacketQueue.h>

#include <algorithm>
#include <cstring>

namespace zentrova {

PacketQueue::PacketQueue(size_t maxPackets, size_t maxBytes)
    : bytes_(std::max(maxBytes, kMaxPacketBytes)), sizes_(std::max<size_t>(maxPackets, 1)) {}

void PacketQueue::dropOldest() {
    const size_t size = sizes_[sizeHead_];
    sizeHead_ = (sizeHead_ + 1) % sizes_.size();
    byteHead_ = (byteHead_ + size) % bytes_.size();
    usedBytes_ -= size;
    --count_;
    ++dropped_;
}

bool PacketQueue::push(const uint8_t* bytes, size_t size) {
    if (size == 0 || size > kMaxPacketBytes)
        return false;
    while (count_ == sizes_.size() || bytes_.size() - usedBytes_ < size)
        dropOldest();
    const size_t at = (byteHead_ + usedBytes_) % bytes_.size();
    const size_t first = std::min(size, bytes_.size() - at);
    std::memcpy(bytes_.data() + at, bytes, first);
    std::memcpy(bytes_.data(), bytes + first, size - first);
    sizes_[(sizeHead_ + count_) % sizes_.size()] = static_cast<uint32_t>(size);
    usedBytes_ += size;
    ++count_;
    return true;
}

size_t PacketQueue::pop(uint8_t* out) {
    if (count_ == 0)
        return 0;
    const size_t size = sizes_[sizeHead_];
    const size_t first = std::min(size, bytes_.size() - byteHead_);
    std::memcpy(out, bytes_.data() + byteHead_, first);
    std::memcpy(out + first, bytes_.data(), size - first);
    sizeHead_ = (sizeHead_ + 1) % sizes_.size();
    byteHead_ = (byteHead_ + size) % bytes_.size();
    usedBytes_ -= size;
    --count_;
    return size;
}

void PacketQueue::clear() {
    byteHead_ = 0;
    usedBytes_ = 0;
    sizeHead_ = 0;
    count_ = 0;
}

} // namespace zentrova
