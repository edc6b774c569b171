#pragma once
// The serial line's two diagnostic records, the character trace and the
// dispatch log, with the Tracing/Logging settings that drive them. The line
// calls the hooks below; each is a no-op unless that record is recording.
// Records live in memory while the line is open and are written to their
// files (in the current directory) when the line closes.
#include "dispatch_log.h"
#include "trace_record.h"

#include "platform/com_driver.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vf {

// The dispatch log keeps line events in two fixed layouts, part of the log's
// format: the event word (the Data of a "line status" entry, the OtherData of
// a "modem status" entry) and the modem status value (the Data of a "modem
// status" entry, whose bits the log writes out by name).
namespace ev {
constexpr uint16_t kCts = 0x0008;
constexpr uint16_t kDsr = 0x0010;
constexpr uint16_t kDcd = 0x0020; // carrier detect changed
constexpr uint16_t kBreak = 0x0040;
constexpr uint16_t kErr = 0x0080;
constexpr uint16_t kRing = 0x0100;
constexpr uint16_t kRingEnd = 0x2000; // end of a ring signal
constexpr uint16_t kLineErrors = kBreak | kErr;
} // namespace ev

namespace modembit {
constexpr uint8_t kCtsChanged = 0x01;
constexpr uint8_t kDsrChanged = 0x02;
constexpr uint8_t kRingEnded = 0x04;
constexpr uint8_t kDcdChanged = 0x08;
constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kRi = 0x40;
constexpr uint8_t kDcd = 0x80;
} // namespace modembit

// The event word for `changes`.
uint16_t eventWord(const LineChanges &changes);
// The modem status value for the lines as they stand and what changed.
uint8_t modemStatusValue(const ModemLines &lines, const LineChanges &changes);

// Whether a record is kept. On records each open period of the line from its
// open on; the close writes it to its file (replacing what was there), which
// leaves it Off: only the first open period after On reaches the file.
enum class RecordState { Off, On };

class LineRecorder {
public:
    // The records' capacities (the trace in characters, the log in bytes)
    // and their files, in the current folder; unprintable characters are
    // written in hex in both.
    static constexpr int kTraceSize = 10000;
    static constexpr int kLogSize = 10000;
    static constexpr const char *kTraceFile = "APD.TRC";
    static constexpr const char *kLogFile = "APD.LOG";

    LineRecorder();

    // The two settings. On a closed line only the state is kept, for the
    // next open. On an open line, On sets up an empty record and records
    // into it; Off drops the record. Setting the value already held does
    // nothing.
    void setTracing(RecordState s, bool lineOpen);
    void setLogging(RecordState s, bool lineOpen);
    RecordState tracing() const { return tracing_; }
    RecordState logging() const { return logging_; }

    // The port has just been opened: takes the time base and applies Tracing
    // then Logging anew (On sets up an empty record). Throws "Insufficient
    // memory" (ErrorKind::OutOfMemory, code 8) if a ring cannot be allocated;
    // then neither record is held and both states are unchanged.
    void onOpen(uint32_t nowMs31);

    // Characters the driver took: one "writecom" entry, then a T entry each.
    void recordWrite(const uint8_t *chars, size_t n, uint32_t nowMs31);
    // One received character taken from the input buffer: an R entry.
    void recordTake(uint8_t c);
    // One read from the driver: a "readcom" entry.
    void recordRead(const uint8_t *chars, size_t n, uint32_t nowMs31);
    void recordLineStatus(uint16_t eventWord, uint32_t nowMs31);
    // OtherData is the event word, low byte first.
    void recordModemStatus(uint8_t modemStatus, uint16_t eventWord, uint32_t nowMs31);
    // A periodic pass that found dispatching blocked: an "error" entry.
    void recordBlockedPass(uint32_t nowMs31);
    void recordTrigger(uint8_t subType, uint16_t data, uint32_t nowMs31);

    // The line is about to close: a record that is On is written to its
    // file, the trace first, the log also when the trace could not be
    // written; each written record is released and left Off. A file that
    // cannot be written ends the recording for good: both records are
    // released and both states become Off, so later open periods are not
    // recorded and a folder that refuses the files costs one report, not one
    // per period. Then throws a RecordFilesError naming each file that
    // failed; the caller closes the port all the same.
    void onClose();

    // Also hands every character that goes over the line to `tap`, whatever
    // the trace's state: sent as the driver takes it, received as the driver
    // gives it (the trace records only what a wait took, so the rest of a
    // reply line after the text a wait looked for is missing there). For a
    // front end that shows the line as it goes.
    using Tap = std::function<void(bool sent, const uint8_t *chars, size_t n)>;
    void setTap(Tap tap) { tap_ = std::move(tap); }

    // Recording right now.
    bool tracingActive() const { return trace_ && traceRecording_; }
    bool loggingActive() const { return log_ && logRecording_; }
    // Held in memory (recording, paused, or a log kept after a failed open).
    const TraceRecord *traceRecord() const { return trace_.get(); }
    const DispatchLog *dispatchLog() const { return log_.get(); }

private:
    void applyTracing(RecordState s, bool lineOpen);
    void applyLogging(RecordState s, bool lineOpen);
    // Write the record to its file and leave it Off. A record whose file
    // fails is discarded, the state stays On and the VfError of the DOS code
    // goes up (the close then ends recording for the run).
    void dumpTrace();
    void dumpLog();
    void addLog(uint8_t type, uint8_t subType, uint32_t nowMs31, uint16_t data,
                const uint8_t *other = nullptr, size_t otherLen = 0);
    uint32_t elapsed(uint32_t nowMs31) const;

    RecordState tracing_ = RecordState::Off;
    RecordState logging_ = RecordState::Off;
    Tap tap_;

    std::unique_ptr<TraceRecord> trace_;
    std::unique_ptr<DispatchLog> log_;
    bool traceRecording_ = false;
    bool logRecording_ = false;
    uint32_t timeBase_ = 0;
};

} // namespace vf
