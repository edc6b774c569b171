#include "serial_line.h"

#include "platform/com_ports.h"
#include "platform/errors.h"
#include "reply_matcher.h"

#include <QMetaMethod>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

namespace vf {

SerialLine::SerialLine(std::unique_ptr<ComDriver> driver, WaitContext &waits, QObject *parent)
    : TransferLine(parent), driver_(std::move(driver)), waits_(waits), dispatchTimer_(waits.clock()),
      wireTimer_(waits.clock())
{
    replyLine_.reserve(kReplyLineMax);
    dispatchTimer_.setInterval(kDispatchPeriodMs);
    connect(&dispatchTimer_, &ClockTimer::timeout, this, [this] {
        dispatchPass(false);
        armDispatchTimer();
    });
    // A refill or the end of the queue is due at a moment of line time.
    wireTimer_.setSingleShot(true);
    connect(&wireTimer_, &ClockTimer::timeout, this, [this] { serviceTransmit(); });
    wire_.setFormat(baud_, bitsPerChar(), nowUs());
}

SerialLine::~SerialLine()
{
    // The close when the window goes away: the same as closePort (which lets
    // the port go even when the records fail), but an error writing the
    // records must not escape a destructor.
    try {
        closePort();
    } catch (const std::exception &) {
    }
}

void SerialLine::setPortNumber(uint16_t number)
{
    if (number == comNumber_)
        return;
    if (!open_) {
        comNumber_ = number;
        return;
    }
    // On an open line: close it (writing the records as any close does),
    // then record the new open period anew with the states noted before.
    const RecordState tracing = recorder_.tracing();
    const RecordState logging = recorder_.logging();
    closePort();
    comNumber_ = number;
    recorder_.setTracing(tracing, false);
    recorder_.setLogging(logging, false);
    openPort();
}

void SerialLine::openPort()
{
    if (open_)
        return;
    settings_.baud = baud_;
    const OpenResult result = driver_->open(devicePath(), settings_);
    if (!result.ok()) {
        lastOpenFailure_ = result;
        throw VfError("Unable to open COM" + std::to_string(comNumber_) + ": " + result.text);
    }
    lastOpenFailure_ = OpenResult{};
    try {
        recorder_.onOpen(clock().millis31());
    } catch (...) {
        driver_->close();
        throw;
    }
    open_ = true;
    passPhaseMs_ = nowMs();
    hungUp_ = false;
    writeFailure_ = 0;
    rx_.clear();
    replyLine_.clear();
    resetTransmit();
    wire_.setFormat(baud_, bitsPerChar(), nowUs());
    const int fd = driver_->pollFd();
    if (fd >= 0) {
        readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
        writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        writeNotifier_->setEnabled(false); // only while output is pending
        connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { onWritable(); });
    }
    armDispatchTimer();
}

void SerialLine::closePort()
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
    dispatchTimer_.stop();
    delete readNotifier_;
    readNotifier_ = nullptr;
    delete writeNotifier_;
    writeNotifier_ = nullptr;
    driver_->close(); // discards what still waits to be sent
    rx_.clear();
    replyLine_.clear();
    resetTransmit();
    open_ = false;
}

void SerialLine::setPortSpeed(int32_t bitsPerSecond)
{
    if (bitsPerSecond == baud_)
        return;
    baud_ = bitsPerSecond;
    if (open_)
        driver_->setBaud(baud_);
    wire_.setFormat(baud_, bitsPerChar(), nowUs());
}

void SerialLine::sendText(std::string_view text)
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
        recorder_.recordWrite(data, taken, clock().millis31());
    serviceTransmit();
    return taken;
}

int64_t SerialLine::leadChars() const
{
    return std::max<int64_t>(kMinLeadChars, wire_.charsIn(int64_t{kLeadMs} * 1000));
}

int64_t SerialLine::refillChars() const
{
    return std::min(leadChars() / 2, wire_.charsIn(int64_t{kRefillMs} * 1000));
}

int64_t SerialLine::inFlightAt(int64_t nowUs) const
{
    if (!open_)
        return 0;
    return std::max(wire_.backlog(nowUs), static_cast<int64_t>(driver_->outputQueue()));
}

int SerialLine::txInFlight() const
{
    return static_cast<int>(inFlightAt(nowUs()));
}

int SerialLine::txCount() const
{
    return static_cast<int>(tx_.size()) + txInFlight();
}

void SerialLine::serviceTransmit()
{
    if (!open_)
        return;
    if (writeFailure_) {
        // The device refused output for good: what is queued can never leave.
        tx_.clear();
        resetTransmit();
        return;
    }
    const int64_t now = nowUs();
    const int64_t handedAt = now;
    const bool hadQueue = !tx_.empty();
    int64_t inFlight = inFlightAt(now);
    // Refills wait for the refill mark, then top up to the lead: few, larger
    // writes, and never more than the lead in the device.
    if (hadQueue && !deviceFull_ && inFlight <= refillChars()) {
        while (!tx_.empty() && inFlight < leadChars()) {
            size_t len = 0;
            const uint8_t *p = tx_.readPtr(len);
            len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), leadChars() - inFlight));
            const IoResult r = driver_->write(p, len);
            if (r.count > 0) {
                tx_.consume(r.count);
                wire_.handOver(static_cast<int64_t>(r.count), handedAt);
                inFlight += static_cast<int64_t>(r.count);
                emptyPending_ = true;
                continue;
            }
            if (r.err != 0 || r.hangup) {
                tx_.clear();
                resetTransmit();
                noteHangup(r.err ? r.err : EIO);
                return;
            }
            deviceFull_ = true; // readiness (or the dispatch pass) tells when it takes more
            break;
        }
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(deviceFull_ && !tx_.empty());
    bool empty = false;
    if (tx_.empty() && emptyPending_ && inFlightAt(now) == 0) {
        emptyPending_ = false;
        empty = true;
    }
    scheduleWireTimer(now);
    if (hadQueue && tx_.empty())
        emit transmitQueueLow();
    // A handler of the signal above may have queued more.
    if (empty && open_ && tx_.empty() && !emptyPending_)
        emit transmitQueueEmpty();
}

void SerialLine::scheduleWireTimer(int64_t now)
{
    // The empty queue is watched only while someone listens (the engine,
    // during a transfer): a command's few characters need no wake-up.
    static const QMetaMethod emptySignal = QMetaMethod::fromSignal(&TransferLine::transmitQueueEmpty);
    int64_t level = -1;
    if (!tx_.empty() && !deviceFull_)
        level = refillChars(); // the next refill
    else if (tx_.empty() && emptyPending_ && isSignalConnected(emptySignal))
        level = 0;             // the moment the queue is empty
    if (level < 0) {
        // Nothing to wait for, or the device is full and readiness (the
        // write notifier; the dispatch pass for a driver without one) wakes
        // the line when it takes more.
        wireTimer_.stop();
        return;
    }
    const int64_t due = wire_.whenInFlightAtMost(level, static_cast<int64_t>(driver_->outputQueue()), now,
                                                 int64_t{kBehindRecheckMs} * 1000);
    // Whole milliseconds, rounded up: the clock when the timer fires is then
    // at or past the moment.
    const int64_t ms = (due - now + 999) / 1000;
    wireTimer_.start(static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000)));
}

void SerialLine::resetTransmit()
{
    tx_.clear();
    wire_.clear();
    emptyPending_ = false;
    deviceFull_ = false;
    wireTimer_.stop();
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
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
    // Drops the queue and what the device holds; the wire owes nothing more.
    if (open_)
        driver_->flush(FlushQueue::Output);
    resetTransmit();
}

std::string SerialLine::peekReceived() const
{
    std::string chars(rx_.size(), '\0');
    for (size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<char>(rx_.at(i));
    return chars;
}

void SerialLine::flushRx()
{
    rx_.clear();
    replyLine_.clear();
    if (open_)
        driver_->flush(FlushQueue::Input); // also what a pty still holds behind the visible 4095
    armReadNotifier();
}

bool SerialLine::periodicPassesNeeded() const
{
    if (!open_)
        return false;
    const DriverCaps caps = driver_->caps();
    return caps.modemLines || caps.lineCounters // line events only a look finds
        || driver_->pollFd() < 0;               // no readiness to wait for
}

void SerialLine::noteQuietPasses()
{
    if (!dispatchBlocked_ || dispatchTimer_.isActive() || !recorder_.loggingActive())
        return;
    const int64_t now = nowMs();
    // More than the log's ring can hold would only push each other out.
    constexpr int64_t kMostKept = 1000;
    if (now - nextQuietPassMs_ > kMostKept * kDispatchPeriodMs)
        nextQuietPassMs_ += (now - nextQuietPassMs_) / kDispatchPeriodMs / kMostKept * kMostKept * kDispatchPeriodMs;
    for (; nextQuietPassMs_ <= now; nextQuietPassMs_ += kDispatchPeriodMs)
        recorder_.recordBlockedPass(static_cast<uint32_t>(nextQuietPassMs_) & kMillisMask);
}

void SerialLine::armDispatchTimer()
{
    if (!periodicPassesNeeded())
        dispatchTimer_.stop();
    else if (!dispatchTimer_.isActive())
        dispatchTimer_.start();
}

bool SerialLine::takeChar(uint8_t &c)
{
    if (!rx_.pop(c))
        return false;
    recorder_.recordTake(c);
    if (c == '\r' || c == '\n')
        replyLine_.clear();
    else if (replyLine_.size() < kReplyLineMax)
        replyLine_.push_back(static_cast<char>(c)); // reserved: never allocates
    armReadNotifier();
    return true;
}

std::string SerialLine::currentReplyLine() const
{
    std::string line = replyLine_;
    for (size_t i = 0; i < rx_.size() && line.size() < kReplyLineMax; ++i) {
        const uint8_t c = rx_.at(i);
        if (c == '\r' || c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    return line;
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
    // Level-triggered: off until the device refuses again.
    writeNotifier_->setEnabled(false);
    deviceFull_ = false;
    serviceTransmit();
}

void SerialLine::readDriver()
{
    // Read what fits: once, or twice when the free room runs over the end of
    // the ring.
    bool any = false;
    for (int part = 0; part < 2 && rx_.free() > 0; ++part) {
        size_t room = 0;
        uint8_t *dst = rx_.writePtr(room);
        const IoResult r = driver_->read(dst, room);
        if (r.count > 0) {
            rx_.commit(r.count);
            recorder_.recordRead(dst, r.count, clock().millis31());
            any = true;
            if (r.count < room)
                break;
            continue;
        }
        if (r.hangup || r.err != 0)
            noteHangup(r.err ? r.err : EIO);
        break;
    }
    // Told once the reads are done, so that a listener may act on the line.
    if (any)
        emit received();
}

void SerialLine::dispatchPass(bool forced)
{
    if (!open_)
        return;
    const uint32_t now = clock().millis31();
    if (dispatchBlocked_ && !forced) {
        recorder_.recordBlockedPass(now);
        return;
    }
    if (!hungUp_ && rx_.free() > 0)
        readDriver();
    // Line changes come from the TIOCGICOUNT counters and the TIOCMGET lines
    // of a real UART. A pseudo-terminal offers neither, so on one there are
    // no "line status" or "modem status" entries, and received characters
    // are found by reading whenever the buffer has room.
    const DriverCaps caps = driver_->caps();
    if (!hungUp_ && (caps.modemLines || caps.lineCounters)) {
        // Each change is taken once: left standing, one break would make a
        // "line status" entry on every pass and push the real history out
        // of the log.
        const LineChanges changes = driver_->takeLineChanges();
        const uint16_t word = eventWord(changes);
        if (changes.lineErrors())
            recorder_.recordLineStatus(word, now);
        // The modem entry's word leaves the line errors out: the line status
        // entry reports them.
        if (changes.modemLinesChanged())
            recorder_.recordModemStatus(modemStatusValue(driver_->modemLines(), changes),
                                        static_cast<uint16_t>(word & ~ev::kLineErrors), now);
    }
    // The wire timer and the write notifier drive the transmit side; a driver
    // without a descriptor to watch is retried here once it refused.
    if (!tx_.empty() && deviceFull_ && !writeNotifier_) {
        deviceFull_ = false;
        serviceTransmit();
    }
    armReadNotifier();
}

int SerialLine::waitForReplies(std::string_view list, int32_t limitTicks)
{
    if (list.empty())
        return 0;
    ReplyMatcher matcher(list, '^', true);
    Clock &clock = this->clock();
    const uint32_t start = clock.ticks();
    const int64_t limit = std::min<int64_t>(limitTicks, kTicksPerWrap);

    WaitContext::Scope scope(waits_);
    const bool wasBlocked = dispatchBlocked_;
    dispatchBlocked_ = true;
    if (!wasBlocked) {
        // The first periodic pass that finds this wait running.
        const int64_t now = nowMs();
        nextQuietPassMs_ = passPhaseMs_ + ((now - passPhaseMs_) / kDispatchPeriodMs + 1) * kDispatchPeriodMs;
    }
    struct Unblock {
        SerialLine *line;
        bool was;
        ~Unblock()
        {
            line->noteQuietPasses();
            line->dispatchBlocked_ = was;
            line->armReadNotifier();
        }
    } unblock{this, wasBlocked};

    for (;;) {
        noteQuietPasses();
        dispatchPass(true);
        uint8_t c = 0;
        if (takeChar(c)) {
            if (const int hit = matcher.offer(c))
                return hit;
        }
        // A device that went away sends nothing more: what it sent before
        // is examined first, then the wait ends without waiting out its limit.
        if (hungUp_ && rx_.empty())
            return 0;
        const int64_t elapsed = ticksSince(start, clock.ticks());
        if (elapsed > limit)
            return 0;
        if (rx_.empty() && !waits_.quitRequested()) {
            // Nothing to examine: sleep in the event loop until data arrives
            // (the read notifier), the limit runs out, or the user does
            // something.
            armReadNotifier();
            const int64_t ticksLeft = limit + 1 - elapsed;
            const int64_t msLeft = ticksLeft * kTickMs - clock.millis31() % kTickMs;
            clock.waitForEvents(static_cast<int>(std::clamp<int64_t>(msLeft, 1, 60000)));
        } else {
            // One character per pass, and the program goes on between them.
            clock.processPendingEvents();
        }
        if (waits_.quitRequested())
            return 0;
    }
}

} // namespace vf
