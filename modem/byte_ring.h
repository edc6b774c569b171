#pragma once
// A fixed ring of bytes: the line's receive buffer and transmit queue.
// Allocated once; moving bytes in and out never allocates.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vf {

template <size_t N>
class ByteRing {
public:
    size_t size() const { return count_; }
    size_t free() const { return N - count_; }
    bool empty() const { return count_ == 0; }
    void clear() { head_ = 0; count_ = 0; }

    // The longest contiguous free run after the newest byte.
    uint8_t *writePtr(size_t &len)
    {
        const size_t tail = (head_ + count_) % N;
        len = std::min(free(), N - tail);
        return buf_.data() + tail;
    }
    void commit(size_t n) { count_ += n; }

    // The longest contiguous run of the oldest bytes.
    const uint8_t *readPtr(size_t &len) const
    {
        len = std::min(count_, N - head_);
        return buf_.data() + head_;
    }
    void consume(size_t n)
    {
        head_ = (head_ + n) % N;
        count_ -= n;
        if (count_ == 0)
            head_ = 0;
    }

    size_t push(const uint8_t *data, size_t len)
    {
        size_t done = 0;
        while (done < len && free() > 0) {
            size_t room = 0;
            uint8_t *dst = writePtr(room);
            const size_t n = std::min(room, len - done);
            std::copy(data + done, data + done + n, dst);
            commit(n);
            done += n;
        }
        return done;
    }
    // The i-th oldest byte, left where it is; i < size().
    uint8_t at(size_t i) const { return buf_[(head_ + i) % N]; }

    bool pop(uint8_t &c)
    {
        if (count_ == 0)
            return false;
        c = buf_[head_];
        consume(1);
        return true;
    }

private:
    std::array<uint8_t, N> buf_{};
    size_t head_ = 0;
    size_t count_ = 0;
};

} // namespace vf
