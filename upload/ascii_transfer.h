#pragma once
// The transfer component in its plain-text mode: sends one file, found through
// a DOS-style mask, to the serial line exactly as it is stored, block by block,
// paced by the line's transmit queue. It reports progress to a StatusDisplay
// and ends every transfer with exactly one ProtocolFinish (queued), preceded
// by at most one ProtocolError (raised at once).
//
// The engine is driven by events only: the line's transmitQueueEmpty(),
// transmitQueueLow() and writeFailed() signals, and two single-shot timers
// (the time limit and the status period) whose intervals are worked out from
// the tick source. A timer
// that fires only re-reads the tick source and acts when the tick count says
// so; pollTimers() does the same on demand, which lets tests drive the time
// limits with a FakeTickSource without waiting for real time.
#include "transfer_line.h"
#include "protocol_view.h"
#include "transfer_progress.h"

#include "platform/tick_source.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vf {

namespace transfer {
// Codes of this engine that have no name in transfer_progress.h.
constexpr int16_t ecFileAccessDenied = -5;  // DOS 5: also what a non-regular file gets
constexpr int16_t ecFileTooLarge = -100;    // "Attempt to read beyond end of file"
// The file ended before the size it had when it was opened (cut short while
// it was being sent): the bytes promised cannot be read.
constexpr int16_t ecReadBeyondEnd = -100;
constexpr int16_t ecDeviceWriteError = -160;
} // namespace transfer

class AsciiTransfer : public QObject, public ProtocolView {
    Q_OBJECT
public:
    // `ticks` defaults to the system clock (systemTicks()).
    explicit AsciiTransfer(QObject *parent = nullptr, TickSource *ticks = nullptr);
    ~AsciiTransfer() override;

    // Settings, under the names the rest of the system knows them by.
    TransferLine *ComPort() const { return line_; }
    void setComPort(TransferLine *line) { line_ = line; }
    int ProtocolType() const { return protocolType_; }
    // Only plain text is built; any mode other than ptNoProtocol sends plain text.
    void setProtocolType(int type) { protocolType_ = type; }
    // Replaced by the path of the file the search finds. Ignored while a file is open.
    const std::string &FileName() const { return fileName_; }
    void setFileName(const std::string &name);
    const std::string &FileMask() const { return fileMask_; }
    void setFileMask(const std::string &mask) { fileMask_ = mask; }
    int BlockCheckMethod() const { return blockCheck_; }
    void setBlockCheckMethod(int method) { blockCheck_ = method; }
    int Overhead() const { return overhead_; }
    void setOverhead(int bytes) { overhead_ = bytes; }
    int TurnDelay() const { return turnDelay_; }
    void setTurnDelay(int ms) { turnDelay_ = ms; }
    // Longest wait, in ticks, for room for the next block and for the drain.
    int32_t TransmitTimeout() const { return transmitTimeout_; }
    void setTransmitTimeout(int32_t ticks) { transmitTimeout_ = ticks; }
    // Period of the status reports while waiting, in ticks; 0 or less: none.
    int32_t StatusInterval() const { return statusInterval_; }
    void setStatusInterval(int32_t ticks) { statusInterval_ = ticks; }
    vf::StatusDisplay *StatusDisplay() const { return display_; }
    void setStatusDisplay(vf::StatusDisplay *display) { display_ = display; }
    bool UpcaseFileNames() const { return upcase_; }
    void setUpcaseFileNames(bool on) { upcase_ = on; }

    // Starts sending the file FileMask selects on ComPort. Returns once the
    // first block waits for room (or the transfer has already ended). Throws
    // VfError when ComPort is not set; does nothing for ptNoProtocol or while a
    // transfer is running.
    void StartSending();

    // True from StartSending until the transfer has ended (its finish event
    // may still be on its way).
    bool isRunning() const { return phase_ != Phase::Idle; }

    // Re-reads the tick source and acts on an expired time limit or a due
    // status report, exactly as when one of the timers fires.
    void pollTimers();

    // The line rate is taken once per process, at the first transfer. This
    // makes the next transfer take it again, as after start-up (for tests).
    static void forgetLineRate();

    // ProtocolView
    const TransferProgress &progress() const override { return progress_; }
    int protocolType() const override { return protocolType_; }
    int blockCheckMethod() const override { return blockCheck_; }
    int overhead() const override { return overhead_; }
    int turnDelay() const override { return turnDelay_; }
    int transmitQueueCount() const override;
    // Ends the transfer as cancelled while it waits for room or drains;
    // otherwise does nothing.
    void CancelTransfer() override;

signals:
    void ProtocolError(qint16 code);
    void ProtocolFinish(qint16 code);

private:
    enum class Phase {
        Idle,
        Working,        // running straight through a step; no waits
        WaitingForRoom, // a block is read and waits for an empty transmit queue
        Draining,       // the last block is queued; waiting for the queue to empty
    };

    // Closes the descriptor on every path.
    struct FileHandle {
        int fd = -1;
        ~FileHandle() { close(); }
        void close();
    };

    void watchLine();
    void releaseLine();
    bool findFile();
    bool openFile();
    // Reads the next block into block_; false when the transfer has ended.
    bool readBlock();
    void advance();
    bool sendBlock();
    void enterWait(Phase phase);
    void armTimers();
    void report(bool first, bool last);
    void raiseError(int16_t code);
    void endTransfer();
    void queueFinish(int16_t code);

    TickSource &ticks_;
    TransferLine *line_ = nullptr;
    vf::StatusDisplay *display_ = nullptr;
    int protocolType_ = ptAscii;
    std::string fileName_;
    std::string fileMask_ = "*.*";
    int blockCheck_ = bcmNone;
    int overhead_ = transfer::kDefaultOverhead;
    int turnDelay_ = 0;
    int32_t transmitTimeout_ = transfer::kDefaultTransmitTimeout;
    int32_t statusInterval_ = transfer::kDefaultStatusInterval;
    bool upcase_ = true;

    TransferProgress progress_;
    Phase phase_ = Phase::Idle;
    unsigned generation_ = 0; // tells a transfer started from inside a callback apart

    FileHandle file_;
    std::unique_ptr<uint8_t[]> fileBuffer_; // kFileBufferSize, only while the file is open
    int64_t bufferStart_ = 0;               // file offset of fileBuffer_[0]
    int64_t bufferLength_ = 0;              // bytes of the file it holds
    int64_t filePos_ = 0;                   // next byte of the file to send
    std::vector<uint8_t> block_;
    size_t blockLength_ = 0;
    bool lastBlock_ = false;

    bool clockRunning_ = false; // ElapsedTicks counts from the opening
    uint32_t openTick_ = 0;
    uint32_t waitStartTick_ = 0;
    uint32_t lastReportTick_ = 0;

    QTimer limitTimer_;
    QTimer statusTimer_;
    QMetaObject::Connection emptyWatch_;
    QMetaObject::Connection lowWatch_;
    QMetaObject::Connection failWatch_;
};

using TApdProtocol = AsciiTransfer;

} // namespace vf
