#pragma once
// The dispatch log of an open line: time-stamped entries of the line's
// low-level events, lying back to back in a fixed byte ring. Each entry is a
// 10-byte header (type, subtype, time, data, OtherData length) followed by its
// OtherData; an entry may run over the end of the ring and go on at its start.
// The ring is allocated once at set-up; a full ring drops its oldest entries
// whole to make room, and an entry larger than the whole ring is not kept.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vf {

// Largest log the line keeps, in bytes.
constexpr int kMaxLogSize = 65520;
constexpr size_t kLogHeaderSize = 10;

// Entry types as the log file names them.
namespace logtype {
constexpr uint8_t kDispatch = 1, kTrigger = 2, kError = 3;
}

// Entry subtypes; kNone has no name in the file.
namespace logsub {
constexpr uint8_t kNone = 0, kReadCom = 1, kWriteCom = 2, kLineStatus = 3, kModemStatus = 4, kAvail = 5,
                  kTimer = 6, kData = 7, kStatus = 8;
}

// One entry as read back from the ring. Its OtherData may be split in two
// where it runs over the end of the ring: `other1` then `other2`.
struct LogEntryView {
    uint8_t type;
    uint8_t subType;
    uint32_t time;
    uint16_t data;
    std::span<const uint8_t> other1;
    std::span<const uint8_t> other2;

    size_t otherSize() const { return other1.size() + other2.size(); }
    uint8_t other(size_t i) const { return i < other1.size() ? other1[i] : other2[i - other1.size()]; }
};

class DispatchLog {
public:
    // Allocates the ring of `capacity` bytes (std::bad_alloc if it cannot).
    explicit DispatchLog(size_t capacity);

    // Stores one entry, dropping the oldest ones until it fits. Returns false,
    // leaving the ring as it was, when the entry would not fit the empty ring.
    // Never allocates.
    bool add(uint8_t type, uint8_t subType, uint32_t time, uint16_t data, const uint8_t *other,
             size_t otherLen) noexcept;
    // Drops every entry; the ring keeps its memory.
    void clear() noexcept;

    bool empty() const noexcept { return count_ == 0; }
    size_t entryCount() const noexcept { return count_; }
    size_t capacity() const noexcept { return ring_.size(); }
    size_t freeBytes() const noexcept { return free_; }
    const uint8_t *storage() const noexcept { return ring_.data(); }

    // Calls f(const LogEntryView &) for each entry, oldest first.
    template <class F>
    void forEach(F &&f) const
    {
        size_t pos = remove_;
        for (size_t i = 0; i < count_; ++i) {
            LogEntryView e = viewAt(pos);
            f(e);
            pos = (pos + kLogHeaderSize + e.otherSize()) % ring_.size();
        }
    }

private:
    LogEntryView viewAt(size_t pos) const noexcept;
    uint8_t byteAt(size_t pos) const noexcept { return ring_[pos % ring_.size()]; }
    void putBytes(const uint8_t *p, size_t n) noexcept;
    void dropOldest() noexcept;

    std::vector<uint8_t> ring_;
    size_t insert_ = 0; // where the next entry starts
    size_t remove_ = 0; // where the oldest entry starts
    size_t free_;
    size_t count_ = 0;
};

} // namespace vf
