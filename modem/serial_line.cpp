#include "serial_line.h"

#include "event_wait.h"
#include "platform/errors.h"
#include "reply_matcher.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace vf {

SerialLine::SerialLine(std::unique_ptr<ComDriver> driver, TickSource &ticks, QObject *parent)
    : TransferLine(parent), driver_(std::move(driver)), ticks_(ticks)
{
    dispatchTimer_ = new QTimer(this);
    dispatchTimer_->setInterval(kDispatchPeriodMs);
    connect(dispatchTimer_, &QTimer::timeout, this, [this] { dispatchPass(false); });
}

SerialLine::~SerialLine()
{
    // The close when the window goes away: the same as ClosePort (which lets
    // the port go even when the records fail), but an error writing the
    // records must not escape a destructor.
    try {
        ClosePort();
    } catch (const std::exception &) {
    }
}

void SerialLine::SetPortNumber(uint16_t number)
{
    if (number == comNumber_)
        return;
    if (!open_) {
        comNumber_ = number;
        return;
    }
    // On an open line: close it (writing the records as any close does),
    // then record the new open period anew with the states noted before.
    const TTraceLogState tracing = recorder_.tracing();
    const TTraceLogState logging = recorder_.logging();
    ClosePort();
    comNumber_ = number;
    recorder_.setTracing(tracing, false);
    recorder_.setLogging(logging, false);
    OpenPort();
}

void SerialLine::OpenPort()
{
    if (open_)
        return;
    settings_.baud = baud_;
    const OpenResult result = driver_->open(devicePathForPort(comNumber_), settings_);
    if (!result.ok()) {
        lastOpenFailure_ = result;
        throw VfError("Unable to open COM" + std::to_string(comNumber_) + ": " + result.text);
    }
    lastOpenFailure_ = OpenResult{};
    try {
        recorder_.onOpen(ticks_.millis31());
    } catch (...) {
        driver_->close();
        throw;
    }
    open_ = true;
    hungUp_ = false;
    writeFailure_ = 0;
    rx_.clear();
    tx_.clear();
    const int fd = driver_->pollFd();
    if (fd >= 0) {
        readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
        writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        writeNotifier_->setEnabled(false); // only while output is pending
        connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { onWritable(); });
    }
    dispatchTimer_->start();
}

void SerialLine::ClosePort()
{
    if (!open_)
        return;
    // The records are written while the line is still open, as the close
    // found it. A file that cannot be written (a read-only folder, a full
    // disk) must not keep the port: it is let go all the same, and the error
    // goes to the caller afterwards.
    try {
        recorder_.onClose();
    } catch (...) {
        releasePort();
        throw;
    }
    releasePort();
}

void SerialLine::releasePort()
{
    dispatchTimer_->stop();
    delete readNotifier_;
    readNotifier_ = nullptr;
    delete writeNotifier_;
    writeNotifier_ = nullptr;
    driver_->close(); // discards what still waits to be sent
    rx_.clear();
    tx_.clear();
    open_ = false;
}

void SerialLine::SetPortSpeed(int32_t bitsPerSecond)
{
    if (bitsPerSecond == baud_)
        return;
    baud_ = bitsPerSecond;
    if (open_)
        driver_->setBaud(baud_);
}

void SerialLine::SendText(std::string_view text)
{
    if (static_cast<size_t>(tx_.free()) < text.size())
        throw VfError("Output buffer too small for block");
    const size_t taken = putBlock(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    if (taken == 0 && !text.empty())
        throw VfError("Failed to put entire block");
}

size_t SerialLine::putBlock(const uint8_t *data, size_t len)
{
    if (!open_)
        return 0;
    const size_t taken = tx_.push(data, len);
    if (taken > 0)
        recorder_.recordWrite(data, taken, ticks_.millis31());
    feedDriver();
    return taken;
}

void SerialLine::feedDriver()
{
    if (!open_)
        return;
    if (writeFailure_) {
        // The device refused output for good: what is queued can never leave.
        tx_.clear();
        return;
    }
    bool wrote = false;
    while (!tx_.empty()) {
        size_t len = 0;
        const uint8_t *p = tx_.readPtr(len);
        const IoResult r = driver_->write(p, len);
        if (r.count > 0) {
            tx_.consume(r.count);
            wrote = true;
            continue;
        }
        if (r.err != 0 || r.hangup) {
            tx_.clear();
            noteHangup(r.err ? r.err : EIO);
            return;
        }
        break; // the device takes no more for now
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(!tx_.empty());
    if (wrote && tx_.empty())
        emit transmitQueueEmpty();
}

void SerialLine::noteHangup(int err)
{
    const bool first = writeFailure_ == 0;
    hungUp_ = true;
    if (!writeFailure_)
        writeFailure_ = err;
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
    if (first)
        emit writeFailed();
}

void SerialLine::flushTx()
{
    tx_.clear();
    if (open_)
        driver_->flush(false, true);
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
}

void SerialLine::flushRx()
{
    rx_.clear();
    if (open_)
        driver_->flush(true, false); // also what a pty still holds behind the visible 4095
    armReadNotifier();
}

bool SerialLine::takeChar(uint8_t &c)
{
    if (!rx_.pop(c))
        return false;
    recorder_.recordTake(c);
    armReadNotifier();
    return true;
}

void SerialLine::armReadNotifier()
{
    if (readNotifier_)
        readNotifier_->setEnabled(open_ && !hungUp_ && rx_.free() > 0);
}

void SerialLine::onReadable()
{
    if (dispatchBlocked_) {
        // A wait runs and reads in its own forced passes; this notification
        // only had to wake it. Level-triggered: stop it until the wait re-arms.
        readNotifier_->setEnabled(false);
        return;
    }
    dispatchPass(false);
}

void SerialLine::onWritable()
{
    feedDriver();
}

void SerialLine::readDriver()
{
    // Read what fits: once, or twice when the free room runs over the end of
    // the ring.
    for (int part = 0; part < 2 && rx_.free() > 0; ++part) {
        size_t room = 0;
        uint8_t *dst = rx_.writePtr(room);
        const IoResult r = driver_->read(dst, room);
        if (r.count > 0) {
            rx_.commit(r.count);
            recorder_.recordRead(dst, r.count, ticks_.millis31());
            if (r.count < room)
                return;
            continue;
        }
        if (r.hangup || r.err != 0)
            noteHangup(r.err ? r.err : EIO);
        return;
    }
}

void SerialLine::dispatchPass(bool forced)
{
    if (!open_)
        return;
    const uint32_t now = ticks_.millis31();
    if (dispatchBlocked_ && !forced) {
        recorder_.recordBlockedPass(now);
        return;
    }
    if (!hungUp_ && rx_.free() > 0)
        readDriver();
    // The event word is the driver's own making (PosixTtyDriver builds it from
    // the TIOCGICOUNT counters and the TIOCMGET lines of a real UART). A
    // pseudo-terminal offers neither, so on one there is never a word to
    // read: no "line status" or "modem status" entries, and received
    // characters are found by reading whenever the buffer has room.
    const DriverCaps caps = driver_->caps();
    if (!hungUp_ && (caps.modemLines || caps.lineCounters)) {
        const uint16_t word = driver_->takeEvents(0);
        // The break bit goes with the error bit: left standing, one break
        // would make a "line status" entry on every pass and push the real
        // history out of the log.
        if (word & (ev::Break | ev::Err))
            recorder_.recordLineStatus(driver_->takeEvents(ev::Break | ev::Err), now);
        constexpr uint16_t modemBits = ev::Cts | ev::Dsr | ev::Rlsd | ev::Ring | ev::RingTe;
        if (word & modemBits) {
            const uint16_t before = driver_->takeEvents(modemBits);
            recorder_.recordModemStatus(driver_->modemStatus(), before, now);
        }
    }
    if (!tx_.empty())
        feedDriver();
    armReadNotifier();
}

int SerialLine::WaitForReplies(std::string_view list, int32_t limitTicks, bool yield, bool ignoreCase,
                               char separator)
{
    if (list.empty())
        return 0;
    ReplyMatcher matcher(list, separator, ignoreCase);
    const uint32_t start = ticks_.ticks();
    const int64_t limit = std::min<int64_t>(limitTicks, kTicksPerWrap);

    WaitScope scope;
    const bool wasBlocked = dispatchBlocked_;
    dispatchBlocked_ = true;
    struct Unblock {
        SerialLine *line;
        bool was;
        ~Unblock() { line->dispatchBlocked_ = was; line->armReadNotifier(); }
    } unblock{this, wasBlocked};

    for (;;) {
        dispatchPass(true);
        uint8_t c = 0;
        if (takeChar(c)) {
            if (const int hit = matcher.offer(c))
                return hit;
        }
        const uint32_t nowTicks = ticks_.ticks();
        const int64_t elapsed = ticksSince(start, nowTicks);
        if (elapsed > limit)
            return 0;
        if (yield) {
            if (rx_.empty() && !quitRequested()) {
                // Nothing to examine: sleep in the event loop until data
                // arrives (the read notifier), the limit runs out, or the user
                // does something.
                armReadNotifier();
                const int64_t ticksLeft = limit + 1 - elapsed;
                const int64_t msLeft = ticksLeft * kTickMs - ticks_.millis31() % kTickMs;
                waitForEvents(static_cast<int>(std::clamp<int64_t>(msLeft, 1, 60000)));
            } else {
                processPendingEvents();
            }
        }
        if (quitRequested())
            return 0;
    }
}

} // namespace vf
