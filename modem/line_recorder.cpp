/*
 * Keeps the character trace and the dispatch log of a serial line in memory while it is open and
 * writes them to their files when it closes. Each record has a requested state, which outlives a
 * closed line, and a recording flag, which holds only for the record now in memory. onOpen sets
 * the time base and builds the records, the record hooks fill them, and onClose dumps them and
 * turns them Off. The tap is served apart from both records and sees characters even when neither
 * is kept.
 */
#include "line_recorder.h"

#include "platform/dos_errors.h"
#include "platform/files.h"
#include "record_files_error.h"
#include "record_writer.h"

#include <new>
#include <optional>
#include <vector>

namespace vf {

namespace {

constexpr int kOutOfMemoryCode = 8;
constexpr uint32_t kMillisMask31 = 0x7FFFFFFFu;

// A record of `capacity`, emptied if one of that size is already held. The
// ring is the only allocation a record ever makes.
template <class Record>
void setUpEmpty(std::unique_ptr<Record> &rec, size_t capacity)
{
    if (rec && rec->capacity() == capacity) {
        rec->clear();
        return;
    }
    // The old ring is freed before the new one is allocated, so the two never take memory
    // together. If the allocation fails, the record is left null.
    rec.reset();
    try {
        rec = std::make_unique<Record>(capacity);
    } catch (const std::bad_alloc &) {
        throw dosError(kOutOfMemoryCode);
    }
}

// The state rules shared by both records.
template <class Record>
void applyState(RecordState &state, std::unique_ptr<Record> &rec, bool &recording, RecordState request,
                bool lineOpen, size_t capacity)
{
    // On a closed line no memory is touched; the request is only stored, and onOpen acts on it
    // later.
    if (lineOpen) {
        switch (request) {
        case RecordState::Off:
            rec.reset();
            recording = false;
            break;
        case RecordState::On:
            setUpEmpty(rec, capacity);
            recording = true;
            break;
        }
    }
    // Stored last: if setting up the record throws, the earlier state stands.
    state = request;
}

} // namespace

static_assert(LineRecorder::kTraceSize <= kMaxTraceSize && LineRecorder::kLogSize <= kMaxLogSize);

LineRecorder::LineRecorder() = default;

void LineRecorder::setTracing(RecordState s, bool lineOpen)
{
    // Without this test, asking for On again would empty a record that is already filling. onOpen
    // calls applyTracing directly, because there an unchanged On must still set up a record.
    if (s != tracing_)
        applyTracing(s, lineOpen);
}

void LineRecorder::setLogging(RecordState s, bool lineOpen)
{
    if (s != logging_)
        applyLogging(s, lineOpen);
}

void LineRecorder::applyTracing(RecordState s, bool lineOpen)
{
    applyState(tracing_, trace_, traceRecording_, s, lineOpen, size_t{kTraceSize});
}

void LineRecorder::applyLogging(RecordState s, bool lineOpen)
{
    applyState(logging_, log_, logRecording_, s, lineOpen, size_t{kLogSize});
}

void LineRecorder::dumpTrace()
{
    traceRecording_ = false;
    // Released whatever happens: a trace whose file fails is discarded.
    const std::unique_ptr<TraceRecord> rec = std::move(trace_);
    // With nothing recorded the file is not opened, so one from an earlier run stays as it was.
    if (rec && !rec->empty()) {
        BufferedFileWriter file;
        file.open(kTraceFile);
        // On a write error the writer's destructor closes the file holding
        // what had reached it.
        formatTrace(*rec, true, file);
        file.close();
    }
    // Reached only when the file was written or none was needed. After an exception the state is
    // still On, and onClose sets it Off.
    tracing_ = RecordState::Off;
}

void LineRecorder::dumpLog()
{
    logRecording_ = false;
    // Released whatever happens, as the trace is.
    const std::unique_ptr<DispatchLog> rec = std::move(log_);
    if (rec && !rec->empty()) {
        BufferedFileWriter file;
        file.open(kLogFile);
        formatLog(*rec, true, file);
        file.close();
    }
    logging_ = RecordState::Off;
}

void LineRecorder::onOpen(uint32_t nowMs31)
{
    // Set before the records are applied, so that entry times count from this open.
    timeBase_ = nowMs31 & kMillisMask31;
    try {
        applyTracing(tracing_, true);
        applyLogging(logging_, true);
    } catch (...) {
        // The open fails: hold nothing, keep the states for the next open.
        trace_.reset();
        log_.reset();
        // Drops both records even if only the second allocation failed, so a failed open never
        // leaves a trace without its log.
        traceRecording_ = logRecording_ = false;
        throw;
    }
}

void LineRecorder::onClose()
{
    std::vector<RecordFilesError::Failure> failures;
    std::optional<VfError> first;
    // Runs one dump and notes its failure instead of passing it on, so a failed trace does not
    // keep the log from being written. FileWriteError is caught first because it also carries a
    // reason; if both files fail, `first` keeps the trace's error.
    auto attempt = [&](const std::string &file, auto write) {
        try {
            write();
        } catch (const FileWriteError &e) {
            failures.push_back({file, e.what(), e.reason()});
            if (!first)
                first = e;
        } catch (const VfError &e) {
            failures.push_back({file, e.what(), {}});
            if (!first)
                first = e;
        }
    };
    attempt(kTraceFile, [this] {
        if (tracing_ == RecordState::On)
            dumpTrace();
    });
    attempt(kLogFile, [this] {
        if (logging_ == RecordState::On)
            dumpLog();
    });
    if (!first)
        return;
    // Whatever could not be written is dropped, and nothing more is recorded.
    trace_.reset();
    log_.reset();
    traceRecording_ = logRecording_ = false;
    tracing_ = logging_ = RecordState::Off;
    // The files go where the program runs: the error names that folder.
    throw RecordFilesError(*first, std::move(failures), files::currentFolder());
}

uint32_t LineRecorder::elapsed(uint32_t nowMs31) const
{
    // The mask makes the difference right when the 31-bit clock wraps: with a base of 0x7FFFFFF0
    // and a time of 0x10, the subtraction gives 0x80000020 and the mask leaves 0x20, 32 ms.
    return (nowMs31 - timeBase_) & kMillisMask31;
}

void LineRecorder::addLog(uint8_t type, uint8_t subType, uint32_t nowMs31, uint16_t data,
                          const uint8_t *other, size_t otherLen)
{
    if (loggingActive())
        log_->add(type, subType, elapsed(nowMs31), data, other, otherLen);
}

void LineRecorder::recordWrite(const uint8_t *chars, size_t n, uint32_t nowMs31)
{
    // The cast keeps the low 16 bits of n, but no shortened count reaches the log: with a 10-byte
    // header in a 10000-byte ring, an entry of more than 9990 characters is not kept.
    addLog(logtype::kDispatch, logsub::kWriteCom, nowMs31, uint16_t(n), chars, n);
    if (tap_)
        tap_(true, chars, n);
    if (tracingActive())
        for (size_t i = 0; i < n; ++i)
            trace_->add(kTraceTransmit, chars[i]);
}

void LineRecorder::recordTake(uint8_t c)
{
    // The tap is not called here, since recordRead already gave it these characters when the
    // driver delivered them.
    if (tracingActive())
        trace_->add(kTraceReceive, c);
}

void LineRecorder::recordRead(const uint8_t *chars, size_t n, uint32_t nowMs31)
{
    addLog(logtype::kDispatch, logsub::kReadCom, nowMs31, uint16_t(n), chars, n);
    if (tap_)
        tap_(false, chars, n);
}

uint16_t eventWord(const LineChanges &changes)
{
    // Several changes may share one word: CTS and a break together give 0x0008 | 0x0040 = 0x0048.
    uint16_t word = 0;
    if (changes.cts) word |= ev::kCts;
    if (changes.dsr) word |= ev::kDsr;
    if (changes.dcd) word |= ev::kDcd;
    if (changes.brk) word |= ev::kBreak;
    if (changes.errors) word |= ev::kErr;
    if (changes.riChanges) word |= ev::kRing;
    if (changes.rng) word |= ev::kRingEnd;
    return word;
}

uint8_t modemStatusValue(const ModemLines &lines, const LineChanges &changes)
{
    // The low four bits tell what changed, the high four how the lines stand now. CTS that has
    // just come on gives 0x01 | 0x10 = 0x11; just gone off, it gives 0x01.
    uint8_t value = 0;
    if (changes.cts) value |= modembit::kCtsChanged;
    if (changes.dsr) value |= modembit::kDsrChanged;
    if (changes.rng) value |= modembit::kRingEnded;
    if (changes.dcd) value |= modembit::kDcdChanged;
    if (lines.cts) value |= modembit::kCts;
    if (lines.dsr) value |= modembit::kDsr;
    if (lines.ri) value |= modembit::kRi;
    if (lines.cd) value |= modembit::kDcd;
    return value;
}

void LineRecorder::recordLineStatus(uint16_t eventWord, uint32_t nowMs31)
{
    addLog(logtype::kDispatch, logsub::kLineStatus, nowMs31, eventWord);
}

void LineRecorder::recordModemStatus(uint8_t modemStatus, uint16_t eventWord, uint32_t nowMs31)
{
    // Split by hand so that the byte order does not depend on the machine: 0x2008 is stored as
    // 0x08, 0x20.
    const uint8_t word[2] = {uint8_t(eventWord), uint8_t(eventWord >> 8)};
    addLog(logtype::kDispatch, logsub::kModemStatus, nowMs31, modemStatus, word, sizeof word);
}

void LineRecorder::recordBlockedPass(uint32_t nowMs31)
{
    addLog(logtype::kError, logsub::kNone, nowMs31, 0);
}

void LineRecorder::recordTrigger(uint8_t subType, uint16_t data, uint32_t nowMs31)
{
    addLog(logtype::kTrigger, subType, nowMs31, data);
}

} // namespace vf
