#include "ascii_transfer.h"

#include "modem/reply_matcher.h"
#include "platform/ascii.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vf {

namespace {

// Bits of one character when the line cannot tell its format (8N1 plus start).
constexpr int kDefaultBitsPerChar = 10;
// A longer wait is re-armed when the timer fires; the tick count decides.
constexpr int64_t kLongestTimerMs = 60 * 60 * 1000;

// Milliseconds until `ticksToGo` more tick boundaries have passed.
int msUntilTicks(int64_t ticksToGo, uint32_t nowMs)
{
    const int64_t ms = ticksToGo * kTickMs - static_cast<int64_t>(nowMs % kTickMs);
    return static_cast<int>(std::clamp<int64_t>(ms, 1, kLongestTimerMs));
}

} // namespace

AsciiTransfer::AsciiTransfer(Clock &clock, TransferLine &line, FirmwareSource &source, QObject *parent)
    : QObject(parent), clock_(clock), line_(line), source_(source), block_(transfer::kBlockLength),
      limitTimer_(clock), statusTimer_(clock)
{
    for (ClockTimer *timer : {&limitTimer_, &statusTimer_}) {
        timer->setSingleShot(true);
        connect(timer, &ClockTimer::timeout, this, &AsciiTransfer::pollTimers);
    }
}

// A transfer cut short by destruction (the program ending) raises no events;
// the file is closed and the line is not touched.
AsciiTransfer::~AsciiTransfer()
{
    if (fileOpen_)
        source_.close();
}

int AsciiTransfer::transmitQueueCount() const
{
    return line_.txCount();
}

void AsciiTransfer::startSending()
{
    if (phase_ != Phase::Idle)
        return;
    ++generation_;

    // The line must be able to tell us about its transmit queue; without that
    // nothing is searched, shown or sent, and only the finish event comes.
    if (!line_.canWatch()) {
        progress_.result = TransferResult::LineNotWatchable;
        queueFinish(progress_.result);
        return;
    }
    phase_ = Phase::Working;
    watchLine();

    if (!lineRateTaken_) {
        const int bits = line_.bitsPerChar() > 0 ? line_.bitsPerChar() : kDefaultBitsPerChar;
        const int64_t rate = static_cast<int64_t>(line_.baud()) / bits;
        lineRate_ = static_cast<uint16_t>(std::clamp<int64_t>(rate, 0, std::numeric_limits<uint16_t>::max()));
        lineRateTaken_ = true;
    }
    progress_ = TransferProgress{};
    progress_.lineRate = lineRate_;
    receivedBefore_ = line_.peekReceived().size();
    progress_.inProgress = true;
    clockRunning_ = false;
    report(true, false);

    // A failed search opens nothing, so the receive buffer is left alone.
    if (!findFile()) {
        report(false, true);
        progress_.inProgress = false;
        releaseLine();
        phase_ = Phase::Idle;
        queueFinish(progress_.result);
        return;
    }
    if (!openFile()) {
        endTransfer();
        return;
    }
    advance();
}

void AsciiTransfer::cancelTransfer()
{
    // The user can only press Cancel while the transfer rests.
    if (phase_ != Phase::WaitingForRoom && phase_ != Phase::Draining)
        return;
    progress_.state = TransferState::CancelRequested;
    phase_ = Phase::Working;
    // What was handed over but has not left yet is dropped; the block being
    // sent is cut off.
    line_.flushTx();
    endTransfer();
}

void AsciiTransfer::pollTimers()
{
    if (phase_ == Phase::WaitingForRoom || phase_ == Phase::Draining)
        advance();
}

void AsciiTransfer::watchLine()
{
    // The line may report synchronously from inside putBlock() or flushTx();
    // those reports are ignored outside the two waits, and every wait checks
    // the queue itself when it begins.
    auto wake = [this] {
        if (phase_ == Phase::WaitingForRoom || phase_ == Phase::Draining)
            advance();
    };
    emptyWatch_ = connect(&line_, &TransferLine::transmitQueueEmpty, this, wake);
    // Room for the next block comes before the queue is empty on a line
    // whose device holds a lead ahead of the wire.
    lowWatch_ = connect(&line_, &TransferLine::transmitQueueLow, this, wake);
    failWatch_ = connect(&line_, &TransferLine::writeFailed, this, wake);
    receiveWatch_ = connect(&line_, &TransferLine::received, this, &AsciiTransfer::onReceived);
}

void AsciiTransfer::onReceived()
{
    // While the file goes out the receiver has nothing to say: a verdict or
    // a prompt now means it has stopped taking the file (it gave up while
    // this program was held up: a stopped process, a machine under load).
    // Only what has not reached the device yet can still be held back; a
    // reply once everything is there is the receiver's answer to the end.
    if (phase_ != Phase::WaitingForRoom && phase_ != Phase::Draining)
        return;
    if (phase_ == Phase::Draining && line_.txWaiting() == 0)
        return;
    const std::string reply = stopReplyHeard();
    if (reply.empty())
        return;
    phase_ = Phase::Working;
    // Only what the device already had can have reached the receiver.
    progress_.bytesSent = std::max(0, progress_.bytesSent - line_.txWaiting());
    progress_.receiverAnswer = reply;
    line_.flushTx();
    // What reached it since it stopped went to its command line; a line end
    // closes that line there, so that the next command (the restart) is
    // read as itself and not as the tail of a line of firmware.
    static constexpr uint8_t kLineEnd = '\r';
    line_.putBlock(&kLineEnd, 1);
    raiseError(TransferResult::ReceiverAnswered);
    endTransfer();
}

std::string AsciiTransfer::stopReplyHeard() const
{
    if (stopReplies_.empty())
        return std::string();
    const std::string heard = line_.peekReceived();
    ReplyMatcher matcher(stopReplies_, '^', true);
    for (size_t i = std::min(receivedBefore_, heard.size()); i < heard.size(); ++i) {
        const int n = matcher.offer(static_cast<uint8_t>(heard[i]));
        if (n == 0)
            continue;
        // The reply as the list spells it (the matcher keeps it folded).
        size_t start = 0;
        for (int k = 1; k < n; ++k)
            start = stopReplies_.find('^', start) + 1;
        return stopReplies_.substr(start, stopReplies_.find('^', start) - start);
    }
    return std::string();
}

void AsciiTransfer::releaseLine()
{
    disconnect(emptyWatch_);
    disconnect(lowWatch_);
    disconnect(failWatch_);
    disconnect(receiveWatch_);
    limitTimer_.stop();
    statusTimer_.stop();
}

bool AsciiTransfer::findFile()
{
    if (fileMask_.empty()) {
        raiseError(TransferResult::NoSearchMask);
        return false;
    }
    // Masks hold at most 79 characters. A longer one is not cut down to a
    // different mask that might match some other file: it matches nothing.
    if (fileMask_.size() > static_cast<size_t>(transfer::kMaxNameLength)) {
        raiseError(TransferResult::NotFound);
        return false;
    }
    std::string path;
    if (const SourceFailure failure = source_.find(fileMask_, path)) {
        raiseError(*failure);
        return false;
    }
    // Only the first match is sent. Linux names are case-sensitive, so the
    // file is opened under the name the search found; the upper-case form is
    // only what the status window shows.
    fileName_ = path;
    progress_.fileName = upperAscii(path);
    return true;
}

bool AsciiTransfer::openFile()
{
    int64_t size = 0;
    if (const SourceFailure failure = source_.open(fileName_, size)) {
        raiseError(*failure);
        return false;
    }
    fileOpen_ = true;
    fileBuffer_.reset(new (std::nothrow) uint8_t[transfer::kFileBufferSize]);
    if (!fileBuffer_) {
        raiseError(TransferResult::OutOfMemory);
        return false;
    }
    bufferStart_ = 0;
    bufferLength_ = 0;
    filePos_ = 0;
    progress_.fileSize = static_cast<int32_t>(size);
    report(false, false);
    openTick_ = clock_.ticks();
    clockRunning_ = true;
    return true;
}

bool AsciiTransfer::readBlock()
{
    const int64_t remaining = std::max<int64_t>(0, progress_.fileSize - filePos_);
    const size_t want = static_cast<size_t>(std::min<int64_t>(transfer::kBlockLength, remaining));
    size_t got = 0;
    while (got < want) {
        if (filePos_ >= bufferStart_ + bufferLength_) {
            size_t n = 0;
            if (const SourceFailure failure = source_.read(fileBuffer_.get(), transfer::kFileBufferSize, n)) {
                // The block read so far is not sent; blocks already handed
                // over stay sent.
                raiseError(*failure);
                endTransfer();
                return false;
            }
            bufferStart_ = filePos_;
            bufferLength_ = static_cast<int64_t>(n);
            if (n == 0) {
                // The file is shorter than when it was opened (cut short
                // while it goes out): what was promised cannot be sent, so
                // this is a read failure, never a finished transfer. The
                // block read so far is not sent.
                raiseError(TransferResult::CutShort);
                endTransfer();
                return false;
            }
        }
        const size_t take = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(want - got), bufferStart_ + bufferLength_ - filePos_));
        std::memcpy(block_.data() + got, fileBuffer_.get() + (filePos_ - bufferStart_), take);
        got += take;
        filePos_ += static_cast<int64_t>(take);
    }
    blockLength_ = got;
    lastBlock_ = filePos_ >= progress_.fileSize;
    if (got == 0) {
        // Nothing was handed over, so there is nothing to drain.
        endTransfer();
        return false;
    }
    return true;
}

void AsciiTransfer::advance()
{
    for (;;) {
        switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::Working:
            if (!readBlock())
                return;
            enterWait(Phase::WaitingForRoom);
            break;
        case Phase::WaitingForRoom:
        case Phase::Draining: {
            const Phase waiting = phase_;
            const unsigned generation = generation_;
            if (ticksSince(lastReportTick_, clock_.ticks()) >= static_cast<uint32_t>(transfer::kStatusInterval)) {
                report(false, false);
                // The display may have run Cancel.
                if (generation != generation_ || phase_ != waiting)
                    return;
            }
            // A device that refuses output cannot empty its queue, and one
            // that dropped its queue when it failed must not pass for a
            // finished transfer.
            if (line_.writeFailure() != 0) {
                raiseError(TransferResult::DeviceWriteFailed);
                endTransfer();
                return;
            }
            if (waiting == Phase::WaitingForRoom) {
                // Room for the block length plus one: with a queue of 8192
                // characters, an empty queue; with the serial line's lead,
                // the moment its own 8192 have been handed to the device.
                if (line_.txRoom() >= transfer::kBlockLength + 1) {
                    if (!sendBlock())
                        return;
                    if (lastBlock_)
                        enterWait(Phase::Draining);
                    else
                        phase_ = Phase::Working;
                    break;
                }
            } else if (line_.txCount() == 0) {
                progress_.state = TransferState::AtEndOfFile;
                endTransfer();
                return;
            }
            if (static_cast<int64_t>(ticksSince(waitStartTick_, clock_.ticks())) > transfer::kTransmitTimeout) {
                // What is queued stays queued.
                raiseError(TransferResult::TimedOut);
                endTransfer();
                return;
            }
            armTimers();
            return;
        }
        }
    }
}

bool AsciiTransfer::sendBlock()
{
    phase_ = Phase::Working;
    limitTimer_.stop();
    statusTimer_.stop();
    const size_t taken = line_.putBlock(block_.data(), blockLength_);
    progress_.bytesSent += static_cast<int32_t>(taken);
    if (taken < blockLength_) {
        // The queue had room, so a short take means the device failed; the
        // rest of the block would be lost without a word otherwise.
        raiseError(TransferResult::DeviceWriteFailed);
        endTransfer();
        return false;
    }
    report(false, false);
    return true;
}

void AsciiTransfer::enterWait(Phase phase)
{
    phase_ = phase;
    waitStartTick_ = clock_.ticks();
}

void AsciiTransfer::armTimers()
{
    const uint32_t nowMs = clock_.millis31();
    const uint32_t now = nowMs / kTickMs;
    // The limit is reached once more than TransmitTimeout ticks have passed.
    const int64_t limitToGo = int64_t{transfer::kTransmitTimeout} + 1 - ticksSince(waitStartTick_, now);
    limitTimer_.start(msUntilTicks(limitToGo, nowMs));
    const int64_t statusToGo = int64_t{transfer::kStatusInterval} - ticksSince(lastReportTick_, now);
    statusTimer_.start(msUntilTicks(statusToGo, nowMs));
}

void AsciiTransfer::report(bool first, bool last)
{
    const uint32_t now = clock_.ticks();
    if (clockRunning_)
        progress_.elapsedTicks = static_cast<int32_t>(ticksSince(openTick_, now));
    lastReportTick_ = now;
    if (display_ != nullptr)
        display_->updateDisplay(first, last);
}

void AsciiTransfer::raiseError(TransferResult result)
{
    // Nothing may cancel or restart the transfer from inside the handler.
    phase_ = Phase::Working;
    progress_.result = result;
    emit protocolError(result);
}

void AsciiTransfer::endTransfer()
{
    phase_ = Phase::Working;
    limitTimer_.stop();
    statusTimer_.stop();
    // After a failure the modem's answers may belong to the broken transfer;
    // a cancel leaves them for the next reader, and so does a receiver that
    // answered: its answer is its verdict.
    if (progress_.result != TransferResult::Sent && progress_.result != TransferResult::ReceiverAnswered)
        line_.flushRx();
    if (fileOpen_) {
        source_.close();
        fileOpen_ = false;
    }
    fileBuffer_.reset();
    report(false, true);
    progress_.inProgress = false;
    clockRunning_ = false;
    releaseLine();
    if (progress_.result == TransferResult::Sent && progress_.state == TransferState::CancelRequested)
        progress_.result = TransferResult::Cancelled;
    phase_ = Phase::Idle;
    queueFinish(progress_.result);
}

void AsciiTransfer::queueFinish(TransferResult result)
{
    // Queued, so the handler runs after this step has returned and after any
    // error event of the same transfer.
    QMetaObject::invokeMethod(
        this, [this, result] { emit protocolFinished(result); }, Qt::QueuedConnection);
}

} // namespace vf
