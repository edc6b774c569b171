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

// The line is always 8N1: 8 data bits, no parity, 1 stop bit, what the
// modems of the family speak.
inline constexpr int kBitsPerChar = 10; // with the start and the stop bit

struct LineSettings {
    int32_t baud = 115200;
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

// Which of the kernel's queues flush() empties (tcflush's TCIFLUSH, TCOFLUSH,
// TCIOFLUSH).
enum class FlushQueue { Input, Output, Both };

// The modem-control inputs as TIOCMGET reports them.
struct ModemLines {
    bool cts = false; // TIOCM_CTS: clear to send
    bool dsr = false; // TIOCM_DSR: data set ready
    bool ri = false;  // TIOCM_RI: ring indicator
    bool cd = false;  // TIOCM_CD: carrier detect (DCD)
};

// What happened on the line since the last take, counted like the fields of
// TIOCGICOUNT (struct serial_icounter_struct), so that short pulses between
// two looks are not missed. A device without those counters has its changes
// found by comparing TIOCMGET with the last look, one count per change seen.
struct LineChanges {
    uint32_t cts = 0;       // CTS changes
    uint32_t dsr = 0;       // DSR changes
    uint32_t dcd = 0;       // carrier detect changes
    uint32_t rng = 0;       // ends of a ring signal (RI falling): what the kernel counts
    uint32_t riChanges = 0; // RI changes either way; the counters only know rng
    uint32_t brk = 0;       // breaks received
    uint32_t errors = 0;    // frame + overrun + parity + buf_overrun
    bool lineErrors() const { return brk != 0 || errors != 0; }
    bool modemLinesChanged() const { return cts != 0 || dsr != 0 || dcd != 0 || rng != 0 || riChanges != 0; }
};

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
    // Empties the kernel's receive queue, transmit queue or both.
    virtual void flush(FlushQueue queue) = 0;
    // Characters the device still holds for sending (TIOCOUTQ): the serial
    // core's transmit buffer, a USB serial driver's FIFO and the transfers in
    // flight. Not what sits in a UART's own FIFO, and always 0 on a
    // pseudo-terminal, which hands everything on at once; 0 when closed or
    // when the device cannot tell. A lower bound, never a promise.
    virtual size_t outputQueue() const = 0;

    virtual DriverCaps caps() const = 0;
    // What changed since the last take; the counts start again from zero.
    // Received data is not among them: the line learns of it from readiness.
    // All zero when the device can tell neither (a pseudo-terminal).
    virtual LineChanges takeLineChanges() = 0;
    // The modem-control inputs as of the last take; all false when the
    // device has no modem lines.
    virtual ModemLines modemLines() const = 0;
};

} // namespace vf
