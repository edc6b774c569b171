#pragma once
// The one serial line of the system (the port component ApdComPort1): its
// settings, an 8192-character receive buffer and transmit queue kept in user
// space, the dispatch passes that move characters between the driver and
// those queues, and the trace and dispatch log hooks.
//
// Transmit side: the line hands the device only a little ahead of the wire
// (kLeadMs of line time, refilled when the wire is down to kRefillMs), so
// that what the device holds can always be dropped or waited for. Its
// transmit count is everything handed to it that has not left the wire: its
// own queue plus the larger of what the device reports (TIOCOUTQ) and what
// the wire cannot have carried yet at the line's speed (WireModel).
#include "byte_ring.h"
#include "line_recorder.h"
#include "transfer_line.h"
#include "wait_context.h"
#include "wire_model.h"
#include "platform/clock.h"
#include "platform/com_driver.h"
#include "platform/com_ports.h"
#include "platform/com_table.h"

#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace vf {

class SerialLine final : public TransferLine {
    Q_OBJECT
public:
    static constexpr int kInSize = 8192;         // receive buffer, characters
    static constexpr int kOutSize = 8192;        // transmit queue, characters
    static constexpr int kDispatchPeriodMs = 50; // the periodic pass, while it has work
    // The device gets at most this much line time ahead of the wire. What
    // it holds may still go out after Cancel (a pty's flush does not reach
    // what its far end's line discipline has taken; a USB adapter sends the
    // transfers in flight), so this bounds what the modem receives after
    // Cancel below 100 ms of line time, with room for a UART's FIFO; CTS
    // held low or an unplugged adapter is met within a refill.
    static constexpr int kLeadMs = 80;
    // ...and is topped up again once the wire is down to this much: the time
    // a late refill (a busy event loop, a loaded machine) may take before
    // the wire would idle, with 5 ms to spare for a reader that looks every
    // 5 ms. Refills come every 50 ms of line time whatever the speed, so
    // that a slow line does not wake the program more often than a fast one.
    static constexpr int kRefillMs = 30;
    // Never less ahead than a UART's FIFO, at speeds where 80 ms is a few
    // characters.
    static constexpr int kMinLeadChars = 16;
    // A device that holds more than the wire could still owe (CTS low, a
    // device slower than its speed) is looked at again after the time it
    // needs for that, but never more often than this.
    static constexpr int kBehindRecheckMs = 10;

    // The line waits through `waits` (and its clock); both must outlive it.
    SerialLine(std::unique_ptr<ComDriver> driver, WaitContext &waits, QObject *parent = nullptr);
    ~SerialLine() override;

    // --- the operations the system uses ---
    void setPortNumber(uint16_t number);
    void openPort();
    void closePort();
    void setPortSpeed(int32_t bitsPerSecond);
    void sendText(std::string_view text);
    // Waits for one of the replies in `list` ("^" between them, letters
    // compared without regard to case) for up to `limitTicks` ticks while the
    // program goes on. Returns the reply's number from 1, or 0 when the limit
    // ran out first, the program asked its waits to end, or the device went
    // away (hungUp(); then at once, once what it sent before is examined).
    int waitForReplies(std::string_view list, int32_t limitTicks);

    bool isOpen() const { return open_; }
    bool hungUp() const { return hungUp_; }
    LineRecorder &recorder() { return recorder_; }
    WaitContext &waits() const { return waits_; }
    Clock &clock() const { return waits_.clock(); }
    // What the last failed open found (for explaining a port to the user).
    const OpenResult &lastOpenFailure() const { return lastOpenFailure_; }
    // The device the port number opens (and opened, while the line is open).
    std::string devicePath() const { return portMap_.deviceFor(comNumber_); }
    // Which device each port number opens; set it while the line is closed.
    const PortMap &portMap() const { return portMap_; }
    void setPortMap(PortMap map) { portMap_ = std::move(map); }
    // The ports found on the machine, kept in the map beside its pointed
    // ports; set it while the line is closed.
    void setFoundPorts(PortAssignment found) { portMap_.setFound(std::move(found)); }

    // --- the receive buffer ---
    int rxCount() const { return static_cast<int>(rx_.size()); }
    // Takes the oldest received character (recorded in the trace).
    bool takeChar(uint8_t &c);
    // The reply line the characters taken so far belong to: what was taken
    // of it since the last line end (CR or LF), then what the receive buffer
    // already holds of its rest, looked at but not taken (the trace records
    // only what is taken, and the next wait still finds it). At most
    // kReplyLineMax characters; empty after an open and a flush. A reply
    // wait ends on its pattern, so the rest of the line may also still be
    // on its way: this is what has arrived of it.
    static constexpr size_t kReplyLineMax = 120;
    std::string currentReplyLine() const;
    // One dispatch pass; `forced` passes run even while dispatching is blocked.
    void dispatchPass(bool forced);

    // --- TransferLine ---
    // The queue's own 8192 characters plus what the device holds ahead of
    // the wire, which takes no room from them (a UART's FIFO behind a
    // driver's queue): room for a block comes once the 8192 are handed on,
    // while the wire still has its lead to send.
    int txCapacity() const override { return kOutSize + txInFlight(); }
    // Everything handed to the line that has not left the wire (see above).
    int txCount() const override;
    int txRoom() const override { return kOutSize - static_cast<int>(tx_.size()); }
    int txWaiting() const override { return static_cast<int>(tx_.size()); }
    size_t putBlock(const uint8_t *data, size_t len) override;
    void flushTx() override;
    void flushRx() override;
    std::string peekReceived() const override;
    int32_t baud() const override { return baud_; }
    int bitsPerChar() const override { return kBitsPerChar; }
    bool canWatch() const override { return open_; }
    int writeFailure() const override { return writeFailure_; }

    // Characters the device holds or the wire still owes, at this moment.
    int txInFlight() const;

private:
    void onReadable();
    void onWritable();
    void readDriver();
    // Refills the device when the wire is down to the refill mark, notices
    // the empty queue, arms the wire timer; emits transmitQueueLow and
    // transmitQueueEmpty last, as they may hand over the next block.
    void serviceTransmit();
    void scheduleWireTimer(int64_t nowUs);
    int64_t inFlightAt(int64_t nowUs) const;
    int64_t nowUs() const { return clock().micros(); }
    int64_t nowMs() const { return clock().micros() / 1000; }
    int64_t leadChars() const;
    int64_t refillChars() const;
    void resetTransmit();
    void noteHangup(int err);
    void armReadNotifier();
    // The periodic pass runs only while it has work nothing else does, so
    // that an idle line leaves the processor idle. Received characters and a hang-up wake the line through the
    // read notifier, output through the wire timer and the write notifier;
    // what is left is a driver's line events (CTS, breaks, errors) that only
    // a look finds, and a driver without a descriptor to watch.
    bool periodicPassesNeeded() const;
    void armDispatchTimer();
    // While the periodic timer rests, a reply wait notes in the dispatch log
    // the passes that would have found it running (every kDispatchPeriodMs
    // since the open), each at its moment, whenever the wait wakes and when
    // it ends: the same entries, without waking for them.
    void noteQuietPasses();
    void releasePort();

    std::unique_ptr<ComDriver> driver_;
    WaitContext &waits_;
    LineRecorder recorder_;
    LineSettings settings_;
    PortMap portMap_;
    uint16_t comNumber_ = 1;
    int32_t baud_ = kDefaultPortSpeed;
    bool open_ = false;
    bool hungUp_ = false;
    int writeFailure_ = 0;
    bool dispatchBlocked_ = false;
    OpenResult lastOpenFailure_;
    ByteRing<kInSize> rx_;
    ByteRing<kOutSize> tx_;
    std::string replyLine_; // taken since the last line end (currentReplyLine)
    WireModel wire_;
    int64_t passPhaseMs_ = 0;     // the periodic passes' phase: the open
    int64_t nextQuietPassMs_ = 0; // the next blocked pass to note (noteQuietPasses)
    bool emptyPending_ = false; // handed on since the queue was last seen empty
    bool deviceFull_ = false;   // the device refused more (EAGAIN)
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    ClockTimer dispatchTimer_;
    ClockTimer wireTimer_; // single-shot: the next refill or the empty queue
};

} // namespace vf
