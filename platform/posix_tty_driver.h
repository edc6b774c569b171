#pragma once
// The serial driver on POSIX termios.
#include "com_driver.h"

#include <termios.h>

namespace vf {

class PosixTtyDriver final : public ComDriver {
public:
    PosixTtyDriver() = default;
    ~PosixTtyDriver() override;
    PosixTtyDriver(const PosixTtyDriver &) = delete;
    PosixTtyDriver &operator=(const PosixTtyDriver &) = delete;

    OpenResult open(const std::string &device, const LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    bool setBaud(int32_t baud) override;
    int pollFd() const override { return fd_; }
    IoResult read(uint8_t *buf, size_t max) override;
    IoResult write(const uint8_t *buf, size_t len) override;
    void flush(FlushQueue queue) override;
    size_t outputQueue() const override;
    DriverCaps caps() const override { return caps_; }
    LineChanges takeLineChanges() override;
    ModemLines modemLines() const override;

private:
    int fd_ = -1;
    termios saved_{};
    DriverCaps caps_{};
    int lastLines_ = 0; // TIOCMGET bits at the last look
    // TIOCGICOUNT's counts at the last look (errors: the four error counts summed).
    struct Counters { int cts, dsr, rng, dcd, brk, errors; } counters_{};
};

// The termios speed constant for bits per second, or 0 when there is none.
speed_t termiosSpeed(int32_t baud);

} // namespace vf
