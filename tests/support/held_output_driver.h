#pragma once
// A serial device whose modem holds CTS low for good: the device takes output
// until its buffer is full, then refuses more (EAGAIN), sends none of it, and
// reports what it holds as its output queue (TIOCOUTQ). It has no descriptor
// to watch, so the line learns of room only by trying again; it never
// receives anything.
#include "platform/com_driver.h"

#include <algorithm>

namespace vf::test {

class HeldOutputDriver final : public ComDriver {
public:
    explicit HeldOutputDriver(size_t bufferSize) : bufferSize_(bufferSize) {}

    OpenResult open(const std::string &, const LineSettings &) override
    {
        open_ = true;
        held_ = 0;
        return OpenResult{};
    }
    void close() override
    {
        open_ = false;
        held_ = 0;
    }
    bool isOpen() const override { return open_; }
    bool setBaud(int32_t) override { return open_; }
    int pollFd() const override { return -1; }
    IoResult read(uint8_t *, size_t) override { return IoResult{}; }
    IoResult write(const uint8_t *, size_t len) override
    {
        const size_t take = std::min(len, bufferSize_ - held_);
        held_ += take;
        accepted_ += take;
        return IoResult{take, 0, false};
    }
    void flush(FlushQueue queue) override
    {
        if (queue != FlushQueue::Input)
            held_ = 0;
    }
    size_t outputQueue() const override { return open_ ? held_ : 0; }
    DriverCaps caps() const override { return DriverCaps{}; }
    LineChanges takeLineChanges() override { return {}; }
    ModemLines modemLines() const override { return {}; }

    // What the device holds now, and all it ever took.
    size_t held() const { return held_; }
    size_t accepted() const { return accepted_; }

private:
    size_t bufferSize_;
    size_t held_ = 0;
    size_t accepted_ = 0;
    bool open_ = false;
};

} // namespace vf::test
