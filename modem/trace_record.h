#pragma once
// The character trace of an open line: a fixed ring of (direction, character)
// pairs. The ring is allocated once when the record is set up, so recording a
// character costs two byte stores and never allocates; a full ring overwrites
// its oldest entry, so it always holds the latest `capacity()` characters.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vf {

// Largest trace the line keeps, in characters.
constexpr int kMaxTraceSize = 32760;

// Direction letters stored with each traced character.
constexpr uint8_t kTraceTransmit = 'T'; // put on the line by us
constexpr uint8_t kTraceReceive = 'R';  // taken from the received data

class TraceRecord {
public:
    struct Entry {
        uint8_t direction;
        uint8_t ch;
    };

    // Allocates the ring of `capacity` entries (std::bad_alloc if it cannot).
    // A ring of 0 entries records nothing.
    explicit TraceRecord(size_t capacity);

    void add(uint8_t direction, uint8_t ch) noexcept;
    // Drops every entry; the ring keeps its memory.
    void clear() noexcept;

    // Nothing recorded since set-up or the last clear().
    bool empty() const noexcept { return !wrapped_ && pos_ == 0; }
    size_t capacity() const noexcept { return capacity_; }
    // Entries held: capacity() once the ring has wrapped.
    size_t size() const noexcept { return wrapped_ ? capacity_ : pos_; }
    // The i-th entry, oldest first (i < size()).
    Entry at(size_t i) const noexcept;

    // Start of the ring's storage; it never moves while the record lives.
    const uint8_t *storage() const noexcept { return ring_.data(); }

private:
    std::vector<uint8_t> ring_; // two bytes per entry: direction, character
    size_t capacity_;
    size_t pos_ = 0;      // where the next entry goes
    bool wrapped_ = false; // pos_ has gone round at least once
};

} // namespace vf
