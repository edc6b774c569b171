#include "ascii_transfer.h"

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vf {

namespace {

// The line rate belongs to the program run, not to one transfer: it is taken
// from the line at the first transfer after start-up and every later transfer
// keeps it, even after the speed has changed (the status window's efficiency
// can then read above 100 %).
bool g_lineRateTaken = false;
uint16_t g_lineRate = 0;

// Ordinary, read-only, hidden, system and archived entries; never directories.
constexpr uint8_t kSearchAttributes = fattr::ReadOnly | fattr::Hidden | fattr::SysFile | fattr::Archive;
constexpr uint8_t kCtrlZ = 26;
// Bits of one character when the line cannot tell its format (8N1 plus start).
constexpr int kDefaultBitsPerChar = 10;
// A longer wait is re-armed when the timer fires; the tick count decides.
constexpr int64_t kLongestTimerMs = 60 * 60 * 1000;

int16_t fileErrorCode(int err)
{
    return static_cast<int16_t>(-dosCodeForErrno(err, false));
}

std::string upperAscii(std::string text)
{
    // ASCII letters only: names are byte strings and may hold UTF-8.
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Milliseconds until `ticksToGo` more tick boundaries have passed.
int msUntilTicks(int64_t ticksToGo, uint32_t nowMs)
{
    const int64_t ms = ticksToGo * kTickMs - static_cast<int64_t>(nowMs % kTickMs);
    return static_cast<int>(std::clamp<int64_t>(ms, 1, kLongestTimerMs));
}

} // namespace

void AsciiTransfer::FileHandle::close()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

AsciiTransfer::AsciiTransfer(QObject *parent, TickSource *ticks)
    : QObject(parent), ticks_(ticks != nullptr ? *ticks : systemTicks()), block_(transfer::kBlockLength)
{
    for (QTimer *timer : {&limitTimer_, &statusTimer_}) {
        timer->setSingleShot(true);
        // Protocol deadlines: a coarse timer fires up to 5 % late.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &AsciiTransfer::pollTimers);
    }
}

// A transfer cut short by destruction (the application ending) raises no
// events; the file is closed with its handle and the line is not touched.
AsciiTransfer::~AsciiTransfer() = default;

void AsciiTransfer::setFileName(const std::string &name)
{
    if (file_.fd < 0)
        fileName_ = name;
}

int AsciiTransfer::transmitQueueCount() const
{
    return line_ != nullptr ? line_->txCount() : 0;
}

void AsciiTransfer::forgetLineRate()
{
    g_lineRateTaken = false;
    g_lineRate = 0;
}

void AsciiTransfer::StartSending()
{
    if (line_ == nullptr)
        throw VfError("ComPort component not assigned");
    if (protocolType_ == ptNoProtocol || phase_ != Phase::Idle)
        return;
    ++generation_;

    // The line must be able to tell us about its transmit queue; without that
    // nothing is searched, shown or sent, and only the finish event comes.
    if (!line_->canWatch()) {
        progress_.ResultCode = transfer::ecNoMoreTriggers;
        queueFinish(transfer::ecNoMoreTriggers);
        return;
    }
    phase_ = Phase::Working;
    watchLine();

    if (!g_lineRateTaken) {
        const int bits = line_->bitsPerChar() > 0 ? line_->bitsPerChar() : kDefaultBitsPerChar;
        const int64_t rate = static_cast<int64_t>(line_->baud()) / bits;
        g_lineRate = static_cast<uint16_t>(std::clamp<int64_t>(rate, 0, std::numeric_limits<uint16_t>::max()));
        g_lineRateTaken = true;
    }
    progress_ = TransferProgress{};
    progress_.LineRate = g_lineRate;
    progress_.InProgress = 1;
    clockRunning_ = false;
    report(true, false);

    // A failed search opens nothing, so the receive buffer is left alone.
    if (!findFile()) {
        report(false, true);
        progress_.InProgress = 0;
        releaseLine();
        phase_ = Phase::Idle;
        queueFinish(progress_.ResultCode);
        return;
    }
    if (!openFile()) {
        endTransfer();
        return;
    }
    advance();
}

void AsciiTransfer::CancelTransfer()
{
    // The user can only press Cancel while the transfer rests.
    if (phase_ != Phase::WaitingForRoom && phase_ != Phase::Draining)
        return;
    progress_.Status = transfer::psCancelRequested;
    phase_ = Phase::Working;
    // What was handed over but has not left yet is dropped; the block being
    // sent is cut off.
    line_->flushTx();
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
    emptyWatch_ = connect(line_, &TransferLine::transmitQueueEmpty, this, wake);
    // Room for the next block comes before the queue is empty on a line
    // whose device holds a lead ahead of the wire.
    lowWatch_ = connect(line_, &TransferLine::transmitQueueLow, this, wake);
    failWatch_ = connect(line_, &TransferLine::writeFailed, this, wake);
}

void AsciiTransfer::releaseLine()
{
    disconnect(emptyWatch_);
    disconnect(lowWatch_);
    disconnect(failWatch_);
    limitTimer_.stop();
    statusTimer_.stop();
}

bool AsciiTransfer::findFile()
{
    if (fileMask_.empty()) {
        raiseError(transfer::ecNoSearchMask);
        return false;
    }
    // Masks hold at most 79 characters. A longer one is not cut down to a
    // different mask that might match some other file: it matches nothing.
    if (fileMask_.size() > static_cast<size_t>(transfer::kMaxNameLength)) {
        raiseError(transfer::ecNoMatchingFiles);
        return false;
    }
    DirSearch search;
    DirEntry entry;
    const int rc = search.findFirst(fileMask_, kSearchAttributes, entry);
    if (rc != dosfind::Ok) {
        int16_t code = static_cast<int16_t>(-rc);
        if (rc == 2 || rc == dosfind::NoMoreFiles)
            code = transfer::ecNoMatchingFiles;
        else if (rc == dosfind::PathNotFound)
            code = transfer::ecDirNotFound;
        raiseError(code);
        return false;
    }
    // Only the first match is sent. Linux names are case-sensitive, so the
    // file is opened under the name the search found; the upper-case form is
    // only what the status window shows.
    fileName_ = entry.path;
    progress_.FileName = upcase_ ? upperAscii(entry.path) : entry.path;
    return true;
}

bool AsciiTransfer::openFile()
{
    // Non-blocking so that a FIFO cannot hold the open; it is refused below.
    int fd;
    do {
        fd = ::open(fileName_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        raiseError(fileErrorCode(errno));
        return false;
    }
    file_.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        raiseError(fileErrorCode(errno));
        return false;
    }
    // The search returns FIFOs, sockets and devices as system files; reading
    // one could go on for ever, so only regular files are sent.
    if (!S_ISREG(st.st_mode)) {
        raiseError(transfer::ecFileAccessDenied);
        return false;
    }
    // FileSize and BytesSent are signed 32-bit: a larger file could not be
    // counted, let alone sent as stated.
    if (st.st_size > std::numeric_limits<int32_t>::max()) {
        raiseError(transfer::ecFileTooLarge);
        return false;
    }
    fileBuffer_.reset(new (std::nothrow) uint8_t[transfer::kFileBufferSize]);
    if (!fileBuffer_) {
        raiseError(transfer::ecOutOfMemory);
        return false;
    }
    bufferStart_ = 0;
    bufferLength_ = 0;
    filePos_ = 0;
    progress_.FileSize = static_cast<int32_t>(st.st_size);
    report(false, false);
    openTick_ = ticks_.ticks();
    clockRunning_ = true;
    return true;
}

bool AsciiTransfer::readBlock()
{
    const int64_t remaining = std::max<int64_t>(0, progress_.FileSize - filePos_);
    const size_t want = static_cast<size_t>(std::min<int64_t>(transfer::kBlockLength, remaining));
    size_t got = 0;
    while (got < want) {
        if (filePos_ >= bufferStart_ + bufferLength_) {
            ssize_t n;
            do {
                n = ::read(file_.fd, fileBuffer_.get(), transfer::kFileBufferSize);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                // The block read so far is not sent; blocks already handed
                // over stay sent.
                raiseError(fileErrorCode(errno));
                endTransfer();
                return false;
            }
            bufferStart_ = filePos_;
            bufferLength_ = n;
            // The buffer beyond the end of the file holds Ctrl-Z; none of it
            // is ever sent, since a block stops at the file's last byte.
            std::memset(fileBuffer_.get() + n, kCtrlZ, static_cast<size_t>(transfer::kFileBufferSize - n));
            if (n == 0) {
                // The file is shorter than when it was opened (cut short
                // while it goes out): what was promised cannot be sent, so
                // this is a read failure, never a finished transfer. The
                // block read so far is not sent.
                raiseError(transfer::ecReadBeyondEnd);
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
    lastBlock_ = filePos_ >= progress_.FileSize;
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
            if (statusInterval_ > 0
                && ticksSince(lastReportTick_, ticks_.ticks()) >= static_cast<uint32_t>(statusInterval_)) {
                report(false, false);
                // The display may have run Cancel.
                if (generation != generation_ || phase_ != waiting)
                    return;
            }
            // A device that refuses output cannot empty its queue, and one
            // that dropped its queue when it failed must not pass for a
            // finished transfer.
            if (line_->writeFailure() != 0) {
                raiseError(transfer::ecDeviceWriteError);
                endTransfer();
                return;
            }
            if (waiting == Phase::WaitingForRoom) {
                // Room for the block length plus one: with a queue of 8192
                // characters, an empty queue; with the serial line's lead,
                // the moment its own 8192 have been handed to the device.
                if (line_->txRoom() >= transfer::kBlockLength + 1) {
                    if (!sendBlock())
                        return;
                    if (lastBlock_)
                        enterWait(Phase::Draining);
                    else
                        phase_ = Phase::Working;
                    break;
                }
            } else if (line_->txCount() == 0) {
                progress_.Status = transfer::psEndFile;
                endTransfer();
                return;
            }
            if (static_cast<int64_t>(ticksSince(waitStartTick_, ticks_.ticks())) > transmitTimeout_) {
                // What is queued stays queued.
                raiseError(transfer::ecTimeout);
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
    const size_t taken = line_->putBlock(block_.data(), blockLength_);
    progress_.BytesSent += static_cast<int32_t>(taken);
    if (taken < blockLength_) {
        // The queue had room, so a short take means the device failed; the
        // rest of the block would be lost without a word otherwise.
        raiseError(transfer::ecDeviceWriteError);
        endTransfer();
        return false;
    }
    report(false, false);
    return true;
}

void AsciiTransfer::enterWait(Phase phase)
{
    phase_ = phase;
    waitStartTick_ = ticks_.ticks();
}

void AsciiTransfer::armTimers()
{
    const uint32_t nowMs = ticks_.millis31();
    const uint32_t now = nowMs / kTickMs;
    // The limit is reached once more than TransmitTimeout ticks have passed.
    const int64_t limitToGo = static_cast<int64_t>(transmitTimeout_) + 1 - ticksSince(waitStartTick_, now);
    limitTimer_.start(msUntilTicks(limitToGo, nowMs));
    if (statusInterval_ > 0) {
        const int64_t statusToGo = static_cast<int64_t>(statusInterval_) - ticksSince(lastReportTick_, now);
        statusTimer_.start(msUntilTicks(statusToGo, nowMs));
    } else {
        statusTimer_.stop();
    }
}

void AsciiTransfer::report(bool first, bool last)
{
    const uint32_t now = ticks_.ticks();
    if (clockRunning_)
        progress_.ElapsedTicks = static_cast<int32_t>(ticksSince(openTick_, now));
    lastReportTick_ = now;
    if (display_ != nullptr)
        display_->UpdateDisplay(first, last);
}

void AsciiTransfer::raiseError(int16_t code)
{
    // Nothing may cancel or restart the transfer from inside the handler.
    phase_ = Phase::Working;
    progress_.ResultCode = code;
    emit ProtocolError(code);
}

void AsciiTransfer::endTransfer()
{
    phase_ = Phase::Working;
    limitTimer_.stop();
    statusTimer_.stop();
    // After a failure the modem's answers may belong to the broken transfer;
    // a cancel leaves them for the next reader.
    if (progress_.ResultCode != 0)
        line_->flushRx();
    file_.close();
    fileBuffer_.reset();
    report(false, true);
    progress_.InProgress = 0;
    clockRunning_ = false;
    releaseLine();
    if (progress_.ResultCode == 0 && progress_.Status == transfer::psCancelRequested)
        progress_.ResultCode = transfer::ecCancelRequested;
    phase_ = Phase::Idle;
    queueFinish(progress_.ResultCode);
}

void AsciiTransfer::queueFinish(int16_t code)
{
    // Queued, so the handler runs after this step has returned and after any
    // error event of the same transfer.
    QMetaObject::invokeMethod(
        this, [this, code] { emit ProtocolFinish(code); }, Qt::QueuedConnection);
}

} // namespace vf
