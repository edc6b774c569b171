#include "trace_record.h"

namespace vf {

TraceRecord::TraceRecord(size_t capacity) : ring_(capacity * 2), capacity_(capacity) {}

void TraceRecord::add(uint8_t direction, uint8_t ch) noexcept
{
    if (capacity_ == 0)
        return;
    ring_[pos_ * 2] = direction;
    ring_[pos_ * 2 + 1] = ch;
    if (++pos_ == capacity_) {
        pos_ = 0;
        wrapped_ = true;
    }
}

void TraceRecord::clear() noexcept
{
    pos_ = 0;
    wrapped_ = false;
}

TraceRecord::Entry TraceRecord::at(size_t i) const noexcept
{
    // Once wrapped, the oldest entry sits where the next one will go.
    size_t slot = wrapped_ ? (pos_ + i) % capacity_ : i;
    return {ring_[slot * 2], ring_[slot * 2 + 1]};
}

} // namespace vf
