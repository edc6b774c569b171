/*
 * Keeps records of varying length back to back in a byte ring, each a header followed by its other
 * data. Adding drops records from the oldest end until the new one fits, then writes it at
 * insert_; the oldest record starts at remove_. The two positions are equal both when the ring is
 * empty and when it is full, so free_ tells these apart and must change with every record added or
 * dropped.
 */
#include "dispatch_log.h"

#include <algorithm>
#include <cstring>

namespace vf {

// Header layout: type, subtype, time (4 bytes), data (2), OtherData length
// (2), multi-byte fields low byte first.
namespace {
constexpr size_t kOffType = 0, kOffSub = 1, kOffTime = 2, kOffData = 6, kOffLen = 8;
}

DispatchLog::DispatchLog(size_t capacity) : ring_(capacity), free_(capacity) {}

bool DispatchLog::add(uint8_t type, uint8_t subType, uint32_t time, uint16_t data,
                      const uint8_t *other, size_t otherLen) noexcept
{
    // Compared without adding first, so an absurd length cannot wrap round;
    // the header holds the length in 16 bits.
    if (ring_.size() < kLogHeaderSize || otherLen > ring_.size() - kLogHeaderSize
        || otherLen > 0xFFFF)
        return false;
    const size_t need = kLogHeaderSize + otherLen;
    // Ends at the latest with an empty ring, as the check above compared the record with the whole
    // capacity. With 30 bytes holding three 10-byte records, a need of 15 drops two.
    while (free_ < need)
        dropOldest();

    const uint8_t header[kLogHeaderSize] = {
        type,
        subType,
        uint8_t(time),
        uint8_t(time >> 8),
        uint8_t(time >> 16),
        uint8_t(time >> 24),
        uint8_t(data),
        uint8_t(data >> 8),
        uint8_t(otherLen),
        uint8_t(otherLen >> 8),
    };
    putBytes(header, kLogHeaderSize);
    if (otherLen > 0)
        putBytes(other, otherLen);
    free_ -= need;
    ++count_;
    return true;
}

void DispatchLog::clear() noexcept
{
    insert_ = remove_ = 0;
    free_ = ring_.size();
    count_ = 0;
}

void DispatchLog::putBytes(const uint8_t *p, size_t n) noexcept
{
    // Splits at the ring's end: with 16 bytes, insert_ at 12 and n of 10, 4 bytes go there and 6
    // to the start.
    const size_t first = std::min(n, ring_.size() - insert_);
    std::memcpy(ring_.data() + insert_, p, first);
    if (n > first)
        std::memcpy(ring_.data(), p + first, n - first);
    insert_ = (insert_ + n) % ring_.size();
}

void DispatchLog::dropOldest() noexcept
{
    const size_t len = byteAt(remove_ + kOffLen) | size_t(byteAt(remove_ + kOffLen + 1)) << 8;
    const size_t size = kLogHeaderSize + len;
    remove_ = (remove_ + size) % ring_.size();
    free_ += size;
    --count_;
}

LogEntryView DispatchLog::viewAt(size_t pos) const noexcept
{
    LogEntryView e{};
    e.type = byteAt(pos + kOffType);
    e.subType = byteAt(pos + kOffSub);
    e.time = uint32_t(byteAt(pos + kOffTime)) | uint32_t(byteAt(pos + kOffTime + 1)) << 8
             | uint32_t(byteAt(pos + kOffTime + 2)) << 16 | uint32_t(byteAt(pos + kOffTime + 3)) << 24;
    e.data = uint16_t(byteAt(pos + kOffData) | byteAt(pos + kOffData + 1) << 8);
    const size_t len = byteAt(pos + kOffLen) | size_t(byteAt(pos + kOffLen + 1)) << 8;
    const size_t start = (pos + kLogHeaderSize) % ring_.size();
    const size_t first = std::min(len, ring_.size() - start);
    // Both spans point into the ring, so a later add can overwrite what they show; other2 is empty
    // unless the data wraps.
    e.other1 = std::span<const uint8_t>(ring_.data() + start, first);
    e.other2 = std::span<const uint8_t>(ring_.data(), len - first);
    return e;
}

} // namespace vf
