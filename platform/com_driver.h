#pragma once
// The serial driver interface the line is written against. The POSIX tty
// driver implements it on termios; tests may put a double in its place for
// faults a pseudo-terminal cannot produce. A driver never prints, never shows
// a box and never exits: it returns what happened.
#include "errors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vf {

struct LineSettings {
    int32_t baud = 115200;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;
    bool rtsCtsFlow = true; // receive flow on RTS, transmit only while CTS
    bool raiseDtr = true;
    bool raiseRts = true;
};

struct OpenResult {
    OpenFailure failure = OpenFailure::None;
    int err = 0;           // errno behind the failure, 0 if none
    std::string text;      // the OS's words for it
    bool ok() const { return failure == OpenFailure::None; }
};

// One read or write: `count` bytes moved. count == 0 with err == 0 means "not
// now" (EAGAIN). `hangup` means the device is gone (a USB adapter unplugged,
// the far end of a pty closed); err then holds the errno if there was one.
struct IoResult {
    size_t count = 0;
    int err = 0;
    bool hangup = false;
};

// What a driver can tell about the line. Stated as data, never as "is this a
// simulator".
struct DriverCaps {
    bool modemLines = false;   // TIOCMGET works: CTS, DSR, DCD, RI can be read
    bool lineCounters = false; // TIOCGICOUNT works: breaks, errors, line changes
};

// Bits of the event word (the pending-event word the dispatch passes read).
namespace ev {
constexpr uint16_t Cts = 0x0008;
constexpr uint16_t Dsr = 0x0010;
constexpr uint16_t Rlsd = 0x0020; // carrier detect changed
constexpr uint16_t Break = 0x0040;
constexpr uint16_t Err = 0x0080;
constexpr uint16_t Ring = 0x0100;
constexpr uint16_t RingTe = 0x2000; // end of a ring signal
} // namespace ev

class ComDriver {
public:
    virtual ~ComDriver() = default;

    // Opens `device` with `settings`: raw 8N1, the flow control asked for, DTR
    // and RTS raised, both queues flushed. On failure the driver stays closed.
    virtual OpenResult open(const std::string &device, const LineSettings &settings) = 0;
    // Releases the device; output still queued in the kernel is discarded.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Applies a new speed to an open device.
    virtual bool setBaud(int32_t baud) = 0;

    // Descriptor to watch for readiness, or -1 when the driver has none.
    virtual int pollFd() const = 0;

    virtual IoResult read(uint8_t *buf, size_t max) = 0;
    virtual IoResult write(const uint8_t *buf, size_t len) = 0;
    // Empties the kernel's receive and/or transmit queue.
    virtual void flush(bool input, bool output) = 0;
    // Characters the device still holds for sending (TIOCOUTQ): the serial
    // core's transmit buffer, a USB serial driver's FIFO and the transfers in
    // flight. Not what sits in a UART's own FIFO, and always 0 on a
    // pseudo-terminal, which hands everything on at once; 0 when closed or
    // when the device cannot tell. A lower bound, never a promise.
    virtual size_t outputQueue() const = 0;

    virtual DriverCaps caps() const = 0;
    // Reads the event word and clears the bits named in `clearMask`; returns
    // the word as it stood before. Only line and modem-line changes are
    // reported: the line learns of received data from readiness.
    virtual uint16_t takeEvents(uint16_t clearMask) = 0;
    // The modem status value laid out like a UART's modem status register:
    // bit 0 CTS changed, 1 DSR changed, 2 end of ring, 3 DCD changed,
    // 4 CTS, 5 DSR, 6 RI, 7 DCD. 0 when the device has no modem lines.
    virtual uint8_t modemStatus() = 0;
};

} // namespace vf
