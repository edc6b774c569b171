#pragma once
// The transfer component in its plain-text mode: sends one file, found through
// a DOS-style mask, to the serial line exactly as it is stored, block by block,
// paced by the line's transmit queue. It reports progress to a StatusDisplay
// and ends every transfer with exactly one protocolFinished (queued), preceded
// by at most one protocolError (raised at once).
//
// The engine is driven by events only: the line's transmitQueueLow(),
// transmitQueueEmpty(), writeFailed() and received() signals, and two single-shot timers
// of its clock (the time limit and the status period). A timer that fires
// only re-reads the clock and acts when the tick count says so; pollTimers()
// does the same on demand.
//
// The firmware comes from a FirmwareSource: the engine finds, opens and reads
// the file through it and knows nothing of the file system.
#include "firmware_source.h"
#include "protocol_view.h"
#include "transfer_progress.h"

#include "modem/transfer_line.h"
#include "platform/clock.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vf {

class AsciiTransfer : public QObject, public ProtocolView {
    Q_OBJECT
public:
    // Sends on `line`, reads the firmware from `source`, times on `clock`; all
    // three must outlive the transfer.
    AsciiTransfer(Clock &clock, TransferLine &line, FirmwareSource &source, QObject *parent = nullptr);
    ~AsciiTransfer() override;

    // What the next transfer searches for: a name, or a DOS mask whose first
    // match is sent.
    void setFileMask(const std::string &mask) { fileMask_ = mask; }
    // The path of the file the last search found.
    const std::string &fileName() const { return fileName_; }
    // Where the status reports go (the status window, a terminal's progress
    // line); none when null.
    void setStatusDisplay(vf::StatusDisplay *display) { display_ = display; }
    // The replies ("^" between them, letters compared without regard to
    // case) by which the receiver says that it no longer takes the file: a
    // verdict, a prompt. One that arrives while part of the file has not
    // been handed to the device yet ends the transfer at once with
    // ReceiverAnswered (the rest would reach whatever reads commands there),
    // after one line end that closes the line of firmware that reached it;
    // the reply stays in the receive buffer for whoever reads it next. One
    // that arrives once everything is in the device is the receiver's due
    // answer and changes nothing. None: nothing is listened for.
    void setStopReplies(std::string list) { stopReplies_ = std::move(list); }

    // Starts sending the file the mask selects. Returns once the first block
    // waits for room (or the transfer has already ended). Does nothing while
    // a transfer is running.
    void startSending();

    // True from startSending until the transfer has ended (its finish event
    // may still be on its way).
    bool isRunning() const { return phase_ != Phase::Idle; }

    // Re-reads the clock and acts on an expired time limit or a due status
    // report, exactly as when one of the timers fires.
    void pollTimers();

    // ProtocolView
    const TransferProgress &progress() const override { return progress_; }
    int transmitQueueCount() const override;
    // Ends the transfer as cancelled while it waits for room or drains;
    // otherwise does nothing.
    void cancelTransfer() override;

signals:
    void protocolError(vf::TransferResult result);
    void protocolFinished(vf::TransferResult result);

private:
    enum class Phase {
        Idle,
        Working,        // running straight through a step; no waits
        WaitingForRoom, // a block is read and waits for an empty transmit queue
        Draining,       // the last block is queued; waiting for the queue to empty
    };

    void watchLine();
    void releaseLine();
    // The receiver said something: ends the transfer if it was one of the
    // stop replies while the file was still going out.
    void onReceived();
    // The stop reply the receive buffer holds beyond what it held when the
    // transfer began, as the list spells it; empty when none.
    std::string stopReplyHeard() const;
    bool findFile();
    bool openFile();
    // Reads the next block into block_; false when the transfer has ended.
    bool readBlock();
    void advance();
    bool sendBlock();
    void enterWait(Phase phase);
    void armTimers();
    void report(bool first, bool last);
    void raiseError(TransferResult result);
    void endTransfer();
    void queueFinish(TransferResult result);

    Clock &clock_;
    TransferLine &line_;
    FirmwareSource &source_;
    vf::StatusDisplay *display_ = nullptr;
    std::string fileName_;
    std::string fileMask_ = "*.*";
    std::string stopReplies_;
    size_t receivedBefore_ = 0; // characters the receive buffer held at the start

    TransferProgress progress_;
    Phase phase_ = Phase::Idle;
    unsigned generation_ = 0; // tells a transfer started from inside a callback apart

    // The line rate belongs to the program run, not to one transfer: it is
    // taken from the line at the first transfer and every later transfer
    // keeps it, even after the speed has changed (the status window's
    // efficiency can then read above 100 %).
    bool lineRateTaken_ = false;
    uint16_t lineRate_ = 0;

    bool fileOpen_ = false;
    std::unique_ptr<uint8_t[]> fileBuffer_; // kFileBufferSize, only while the file is open
    int64_t bufferStart_ = 0;               // file offset of fileBuffer_[0]
    int64_t bufferLength_ = 0;              // bytes of the file it holds
    int64_t filePos_ = 0;                   // next byte of the file to send
    std::vector<uint8_t> block_;
    size_t blockLength_ = 0;
    bool lastBlock_ = false;

    bool clockRunning_ = false; // elapsedTicks counts from the opening
    uint32_t openTick_ = 0;
    uint32_t waitStartTick_ = 0;
    uint32_t lastReportTick_ = 0;

    ClockTimer limitTimer_;
    ClockTimer statusTimer_;
    QMetaObject::Connection emptyWatch_;
    QMetaObject::Connection lowWatch_;
    QMetaObject::Connection failWatch_;
    QMetaObject::Connection receiveWatch_;
};

} // namespace vf
