#pragma once
// The side of the serial line that the transfer engine uses. The serial line
// implements it; engine tests may use a double.
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vf {

class TransferLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TransferLine() override = default;

    // Size of the line's transmit queue in characters: 8192, plus what the
    // device may hold ahead of the wire on a line that keeps such a lead.
    virtual int txCapacity() const = 0;
    // Characters handed to the line that have not left the wire yet.
    virtual int txCount() const = 0;
    // Room for more in the queue: txCapacity() - txCount(), read at one
    // moment.
    virtual int txRoom() const { return txCapacity() - txCount(); }
    // Characters handed to the line that it has not handed to the device
    // yet: what a flushTx() keeps from ever leaving. A line that keeps no
    // lead ahead of the wire counts everything not yet sent.
    virtual int txWaiting() const { return txCount(); }
    // Hands `len` bytes to the transmit queue in one piece; the line records
    // them like any output. Returns the number taken (all of them when
    // txCapacity() - txCount() >= len).
    virtual size_t putBlock(const uint8_t *data, size_t len) = 0;
    // Drops what waits in the transmit queue (kernel queue included).
    virtual void flushTx() = 0;
    // Empties the receive buffer and the driver's receive queue.
    virtual void flushRx() = 0;
    // What the receive buffer holds, oldest first: looked at, not taken.
    virtual std::string peekReceived() const = 0;
    // Speed in bits per second and the bits one character takes on the wire
    // (data + start + stop (+ parity)); 0 when the line cannot tell.
    virtual int32_t baud() const = 0;
    virtual int bitsPerChar() const = 0;
    // True while the line is open and can report on its transmit queue; a
    // transfer needs it ("No more trigger slots" otherwise).
    virtual bool canWatch() const = 0;
    // Non-zero once the device refused further output (unplugged, I/O error):
    // the errno of the failure.
    virtual int writeFailure() const = 0;

signals:
    // The transmit queue has just become empty: the last character has left
    // the wire.
    void transmitQueueEmpty();
    // The line's own queue has just been handed on whole; what is left is
    // the lead the device holds ahead of the wire (room may have come).
    void transmitQueueLow();
    // Output failed for good (see writeFailure()).
    void writeFailed();
    // Characters from the far end have just come into the receive buffer.
    void received();
};

} // namespace vf
