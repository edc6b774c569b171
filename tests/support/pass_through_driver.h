#pragma once
// A driver double that hands everything to the real termios driver; tests
// override only the one thing they need to fake.
#include "platform/posix_tty_driver.h"

namespace vf::test {

class PassThroughDriver : public ComDriver {
public:
    OpenResult open(const std::string &device, const LineSettings &settings) override
    {
        return real_.open(device, settings);
    }
    void close() override { real_.close(); }
    bool isOpen() const override { return real_.isOpen(); }
    bool setBaud(int32_t baud) override { return real_.setBaud(baud); }
    int pollFd() const override { return real_.pollFd(); }
    IoResult read(uint8_t *buf, size_t max) override { return real_.read(buf, max); }
    IoResult write(const uint8_t *buf, size_t len) override { return real_.write(buf, len); }
    void flush(FlushQueue queue) override { real_.flush(queue); }
    size_t outputQueue() const override { return real_.outputQueue(); }
    DriverCaps caps() const override { return real_.caps(); }
    LineChanges takeLineChanges() override { return real_.takeLineChanges(); }
    ModemLines modemLines() const override { return real_.modemLines(); }

private:
    PosixTtyDriver real_;
};

} // namespace vf::test
