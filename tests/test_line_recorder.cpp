// The line's trace and log as the serial line drives them: the Tracing and
// Logging states on a closed and an open line, what the close writes to the
// current directory, the failure rules, and recording without allocation.
#include "modem/line_recorder.h"
#include "modem/record_files_error.h"
#include "modem/record_writer.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include "support/tmpfs_folder.h"
#include "support/test_helpers.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <sys/stat.h>

// ------------------------------------------------- allocation counting seam
// Replaces the global allocator for this test program so a test can count
// (or refuse) the allocations made on its own thread inside a scope.
namespace {
thread_local bool tCounting = false;
thread_local size_t tRefuseFrom = 0; // refuse blocks this large or larger; 0 = never
thread_local long tAllocations = 0;

void *allocate(std::size_t n)
{
    if (tCounting)
        ++tAllocations;
    if (tRefuseFrom != 0 && n >= tRefuseFrom)
        throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using vf::LineRecorder;
using vf::RecordState;
using vf::VfError;
using vf::LineChanges;
using vf::ModemLines;
using vf::eventWord;
using vf::modemStatusValue;
namespace ev = vf::ev;

const std::string kLogTitle = "Time      Type      SubType       Data  OtherData\r\n"
                              "----      ----      -------       ----  ---------\r\n";

using vf::test::readFile;

void writeFile(const char *name, const std::string &text)
{
    std::ofstream(name, std::ios::binary) << text;
}

const uint8_t *bytes(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// Each test runs in a fresh, empty current directory.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = fs::current_path();
        char pattern[] = "/tmp/vf-linerec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        fs::current_path(saved_);
        fs::remove_all(dir_);
    }

    // Both settings On, as the program starts, then an open at `now`.
    void openRecording(uint32_t now = 0)
    {
        rec.setTracing(RecordState::On, false);
        rec.setLogging(RecordState::On, false);
        rec.onOpen(now);
    }

    LineRecorder rec;

private:
    fs::path saved_;
    fs::path dir_;
};

// ------------------------------------------------------------- a whole run

TEST_F(InTempDir, FirstOpenPeriodIsWrittenOnCloseAndLaterOnesAreNot)
{
    EXPECT_EQ(rec.tracing(), RecordState::Off);
    EXPECT_EQ(rec.logging(), RecordState::Off);
    openRecording(0x7FFFFFFB); // the time base just before the counter wraps
    EXPECT_TRUE(rec.tracingActive());
    EXPECT_TRUE(rec.loggingActive());

    rec.recordWrite(bytes("AT\r"), 3, 0); // 5 ms after the open, across the wrap
    rec.recordRead(bytes("AT\r\r\nOK\r\n"), 9, 40);
    for (unsigned char c : std::string("AT\r\r\nOK\r\n"))
        rec.recordTake(c);
    rec.recordModemStatus(0xB9, 0x0028, 60);
    rec.recordLineStatus(0x0040, 61);
    rec.recordBlockedPass(995);
    rec.recordTrigger(vf::logsub::kTimer, 3, 996);
    rec.onClose();

    EXPECT_EQ(rec.tracing(), RecordState::Off);
    EXPECT_EQ(rec.logging(), RecordState::Off);
    EXPECT_FALSE(rec.tracingActive());
    EXPECT_EQ(rec.traceRecord(), nullptr);
    EXPECT_EQ(rec.dispatchLog(), nullptr);
    EXPECT_EQ(readFile("APD.TRC"),
              "Transmit: \r\nAT[0D]\r\n\r\nReceive: \r\nAT[0D][0D][0A]OK[0D][0A]");
    const std::string k40(40, ' ');
    EXPECT_EQ(readFile("APD.LOG"), kLogTitle
                                       + "00000005  dispatch  writecom      0003  AT[0D]\r\n"
                                         "00000045  dispatch  readcom       0009  AT[0D][0D][0A]OK[0D][0A]\r\n"
                                         "00000065  dispatch  modem status  00B9  ([00]\r\n"
                                       + k40 + "DCTS DDCD CTS DSR DCD \r\n"
                                       + "00000066  dispatch  line status   0040  \r\n"
                                         "00001000  error                   0000  \r\n"
                                         "00001001  trigger   timer         0003  \r\n");

    // The next open periods (the other probes, the flash run) record nothing.
    fs::remove("APD.TRC");
    fs::remove("APD.LOG");
    rec.onOpen(5000);
    EXPECT_FALSE(rec.tracingActive());
    EXPECT_FALSE(rec.loggingActive());
    rec.recordWrite(bytes("AT\r"), 3, 5001);
    rec.recordTake('O');
    rec.onClose();
    EXPECT_FALSE(fs::exists("APD.TRC"));
    EXPECT_FALSE(fs::exists("APD.LOG"));
}

TEST_F(InTempDir, AnOpenPeriodWithNothingRecordedLeavesTheFilesAlone)
{
    writeFile("APD.TRC", "from the run before");
    openRecording();
    rec.onClose();
    EXPECT_EQ(readFile("APD.TRC"), "from the run before");
    EXPECT_FALSE(fs::exists("APD.LOG"));
    EXPECT_EQ(rec.tracing(), RecordState::Off);
    EXPECT_EQ(rec.logging(), RecordState::Off);
}

TEST_F(InTempDir, LargeRecordsPassThroughTheBufferWhole)
{
    openRecording();
    std::string chars;
    for (int i = 0; i < 25200; ++i) // wraps the trace twice
        chars += char(i % 251);
    for (size_t at = 0; at < chars.size(); at += 300)
        rec.recordWrite(bytes(chars) + at, 300, uint32_t(at));
    vf::StringSink trace, log;
    vf::formatTrace(*rec.traceRecord(), true, trace);
    vf::formatLog(*rec.dispatchLog(), true, log);
    ASSERT_GT(trace.text.size(), 3 * vf::BufferedFileWriter::kBufferSize);
    rec.onClose();
    EXPECT_EQ(readFile("APD.TRC"), trace.text);
    EXPECT_EQ(readFile("APD.LOG"), log.text);
}

TEST_F(InTempDir, TheCloseReplacesAnExistingFile)
{
    writeFile("APD.TRC", "old\r\n");
    writeFile("APD.LOG", "old\r\n");
    openRecording();
    rec.recordWrite(bytes("A"), 1, 2);
    rec.onClose();
    EXPECT_EQ(readFile("APD.TRC"), "Transmit: \r\nA");
    EXPECT_EQ(readFile("APD.LOG"), kLogTitle + "00000002  dispatch  writecom      0001  A\r\n");
    EXPECT_EQ(rec.tracing(), RecordState::Off);
}

// The log keeps what fits its 10000 bytes: an entry larger than the whole
// log is not kept, and the entries around it are.
TEST_F(InTempDir, AnEntryLargerThanTheLogIsNotKept)
{
    openRecording();
    rec.recordWrite(bytes("x\r"), 2, 1);
    const std::string flood(LineRecorder::kLogSize, 'z');
    rec.recordRead(bytes(flood), flood.size(), 2);
    rec.recordTake('y');
    rec.onClose();
    EXPECT_EQ(readFile("APD.TRC"), "Transmit: \r\nx[0D]\r\n\r\nReceive: \r\ny");
    EXPECT_EQ(readFile("APD.LOG"), kLogTitle + "00000001  dispatch  writecom      0002  x[0D]\r\n");
}

// ------------------------------------------------------------- state table

enum class Held { None, Entries, Empty }; // the record after the request

struct StateCase {
    RecordState from;
    RecordState request;
    bool lineOpen;
    bool recording;
    Held held;
};

std::ostream &operator<<(std::ostream &os, const StateCase &c)
{
    return os << "from " << static_cast<int>(c.from) << " request " << static_cast<int>(c.request)
              << (c.lineOpen ? " open" : " closed");
}

class StateTable : public InTempDir, public ::testing::WithParamInterface<StateCase> {};

// Runs each case once on the trace and once on the log: both follow the
// same rules. Only a close writes a file.
TEST_P(StateTable, TraceAndLogFollowTheTable)
{
    const StateCase &c = GetParam();
    for (bool trace : {true, false}) {
        SCOPED_TRACE(trace ? "trace" : "log");
        LineRecorder r;
        auto set = [&](RecordState s, bool open) {
            trace ? r.setTracing(s, open) : r.setLogging(s, open);
        };
        auto state = [&] { return trace ? r.tracing() : r.logging(); };
        auto active = [&] { return trace ? r.tracingActive() : r.loggingActive(); };
        auto entries = [&]() -> std::optional<size_t> {
            if (trace)
                return r.traceRecord() ? std::optional(r.traceRecord()->size()) : std::nullopt;
            return r.dispatchLog() ? std::optional(r.dispatchLog()->entryCount()) : std::nullopt;
        };
        const char *file = trace ? "APD.TRC" : "APD.LOG";
        fs::remove(file);

        set(c.from, false);
        if (c.lineOpen) {
            r.onOpen(0);
            r.recordWrite(bytes("Z"), 1, 1); // one trace entry and one log entry
        }
        ASSERT_EQ(state(), c.from);

        set(c.request, c.lineOpen);
        EXPECT_EQ(state(), c.request);
        EXPECT_EQ(active(), c.recording);
        switch (c.held) {
        case Held::None: EXPECT_EQ(entries(), std::nullopt); break;
        case Held::Entries: EXPECT_EQ(entries(), std::optional<size_t>(1)); break;
        case Held::Empty: EXPECT_EQ(entries(), std::optional<size_t>(0)); break;
        }
        EXPECT_FALSE(fs::exists(file));
    }
}

constexpr RecordState kOff = RecordState::Off, kOn = RecordState::On;
constexpr bool kOpen = true, kClosed = false;
constexpr bool kRecording = true, kStill = false;

INSTANTIATE_TEST_SUITE_P(
    Transitions, StateTable,
    ::testing::Values(
        // Closed line: the state is kept for the next open, nothing else.
        StateCase{kOff, kOn, kClosed, kStill, Held::None},
        StateCase{kOn, kOff, kClosed, kStill, Held::None},
        // Open line.
        StateCase{kOff, kOn, kOpen, kRecording, Held::Empty},
        StateCase{kOn, kOff, kOpen, kStill, Held::None},
        StateCase{kOn, kOn, kOpen, kRecording, Held::Entries},
        StateCase{kOff, kOff, kOpen, kStill, Held::None}));

TEST_F(InTempDir, ReopeningWithRecordingOnStartsEmptyRecords)
{
    openRecording();
    rec.recordWrite(bytes("old"), 3, 1);
    rec.onOpen(100); // applied anew even though unchanged
    rec.recordWrite(bytes("new"), 3, 107);
    rec.onClose();
    EXPECT_EQ(readFile("APD.TRC"), "Transmit: \r\nnew");
    EXPECT_EQ(readFile("APD.LOG"), kLogTitle + "00000007  dispatch  writecom      0003  new\r\n");
}

// ---------------------------------------------------------- failure rules

// A link stands for one another user planted in a shared folder, to a file
// of theirs (or of ours): it is neither followed nor replaced, nor is a hard
// link to such a file, nor a FIFO (whose open would wait for a reader).
enum class Obstacle { Directory, FullDisk, ReadOnlyFile, Link, HardLink, Fifo };

struct FailureCase {
    const char *file; // the file that cannot be written
    Obstacle obstacle;
    int code;
    const char *message;
    const char *reason; // the system's words
};

std::ostream &operator<<(std::ostream &os, const FailureCase &c)
{
    static const char *const kinds[] = {" directory", " full disk", " read-only", " link", " hard link", " FIFO"};
    return os << c.file << kinds[static_cast<int>(c.obstacle)];
}

class FailedClose : public InTempDir, public ::testing::WithParamInterface<FailureCase> {};

// A file that cannot be written is reported once, by the close that met it;
// the other file is still written by that close, and recording ends for the
// run, so later open periods neither record nor fail again.
TEST_P(FailedClose, TheOtherFileIsWrittenAndRecordingEndsForTheRun)
{
    const FailureCase &c = GetParam();
    const bool traceFails = std::string(c.file) == "APD.TRC";
    const char *other = traceFails ? "APD.LOG" : "APD.TRC";
    std::string failing = c.file; // as the recorder names it
    std::optional<vf::test::FullFolder> full;
    switch (c.obstacle) {
    case Obstacle::Directory:
        fs::create_directory(c.file);
        break;
    case Obstacle::FullDisk:
        // The failing file alone on the full disk: the other is still
        // written where it goes.
        full.emplace();
        if (full->mountNotPermitted())
            GTEST_SKIP() << full->problem();
        ASSERT_TRUE(full->bindOver(c.file)) << full->problem();
        break;
    case Obstacle::ReadOnlyFile:
        // Root could write it: the owner's missing write bit must stop it.
        writeFile(c.file, "earlier run");
        fs::permissions(c.file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
    case Obstacle::Link:
        writeFile("notes.txt", "someone's notes");
        fs::create_symlink("notes.txt", c.file);
        break;
    case Obstacle::HardLink:
        writeFile("notes.txt", "someone's notes");
        fs::create_hard_link("notes.txt", c.file);
        break;
    case Obstacle::Fifo:
        ASSERT_EQ(::mkfifo(c.file, 0666), 0);
        break;
    }

    openRecording();
    // More than one buffer of trace text, so a full disk fails mid-way for
    // the trace and at the final flush for the short log.
    rec.recordWrite(bytes(std::string(600, 'x')), 600, 1);
    rec.recordTake('y');

    try {
        rec.onClose();
        FAIL() << "the close should fail";
    } catch (const vf::RecordFilesError &e) {
        EXPECT_EQ(e.code(), c.code);
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.kind(), vf::ErrorKind::InOut);
        ASSERT_EQ(e.failures().size(), 1u);
        EXPECT_EQ(e.failures()[0].file, failing);
        EXPECT_EQ(e.failures()[0].message, c.message);
        EXPECT_EQ(e.failures()[0].reason, c.reason);
    }
    EXPECT_EQ(rec.tracing(), RecordState::Off);
    EXPECT_EQ(rec.logging(), RecordState::Off);
    EXPECT_EQ(rec.traceRecord(), nullptr);
    EXPECT_EQ(rec.dispatchLog(), nullptr);
    if (c.obstacle == Obstacle::ReadOnlyFile) {
        EXPECT_EQ(readFile(c.file), "earlier run");
    }
    if (c.obstacle == Obstacle::Link || c.obstacle == Obstacle::HardLink) {
        EXPECT_EQ(fs::is_symlink(c.file), c.obstacle == Obstacle::Link);
        EXPECT_EQ(readFile("notes.txt"), "someone's notes"); // neither emptied nor written
    }
    // The same close wrote the other file, whole.
    const std::optional<std::string> written = readFile(other);
    ASSERT_TRUE(written.has_value());
    EXPECT_NE(written->find(traceFails ? "writecom" : "Receive: "), std::string::npos);
    EXPECT_NE(written->find("xxxxxxxx"), std::string::npos);

    // The next open period records nothing and its close writes nothing,
    // also now that the obstacle is gone.
    full.reset();
    fs::remove(c.file);
    fs::remove(other);
    rec.onOpen(5);
    rec.recordWrite(bytes("late"), 4, 6);
    EXPECT_FALSE(rec.tracingActive());
    EXPECT_FALSE(rec.loggingActive());
    EXPECT_NO_THROW(rec.onClose());
    EXPECT_FALSE(fs::exists("APD.TRC"));
    EXPECT_FALSE(fs::exists("APD.LOG"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailedClose,
    ::testing::Values(FailureCase{"APD.TRC", Obstacle::Directory, 5, "File access denied", "it is a folder"},
                      FailureCase{"APD.TRC", Obstacle::FullDisk, 101, "Disk is full", "No space left on device"},
                      FailureCase{"APD.TRC", Obstacle::ReadOnlyFile, 5, "File access denied", "Permission denied"},
                      FailureCase{"APD.TRC", Obstacle::Link, 5, "File access denied", "it is a symbolic link"},
                      FailureCase{"APD.TRC", Obstacle::HardLink, 5, "File access denied",
                                  "it has another name too (a hard link)"},
                      FailureCase{"APD.TRC", Obstacle::Fifo, 5, "File access denied", "it is a FIFO, not a regular file"},
                      FailureCase{"APD.LOG", Obstacle::Directory, 5, "File access denied", "it is a folder"},
                      FailureCase{"APD.LOG", Obstacle::FullDisk, 101, "Disk is full", "No space left on device"},
                      FailureCase{"APD.LOG", Obstacle::ReadOnlyFile, 5, "File access denied", "Permission denied"},
                      FailureCase{"APD.LOG", Obstacle::Link, 5, "File access denied", "it is a symbolic link"}));

// Both files fail: one error, naming both, with the first file's text.
TEST_F(InTempDir, BothFilesFailingAreNamedInOneError)
{
    fs::create_directory("APD.TRC");
    vf::test::FullFolder full;
    if (full.mountNotPermitted())
        GTEST_SKIP() << full.problem();
    ASSERT_TRUE(full.bindOver("APD.LOG")) << full.problem();
    openRecording();
    rec.recordWrite(bytes("AT\r"), 3, 1);
    try {
        rec.onClose();
        FAIL() << "the close should fail";
    } catch (const vf::RecordFilesError &e) {
        EXPECT_STREQ(e.what(), "File access denied");
        ASSERT_EQ(e.failures().size(), 2u);
        EXPECT_EQ(e.describe(),
                  "Could not write the diagnostic files APD.TRC (File access denied) and APD.LOG (Disk is full).");
        EXPECT_EQ(e.explain(), "could not write the diagnostic files APD.TRC (it is a folder) and APD.LOG (No space "
                               "left on device) in " + fs::current_path().string());
    }
}

// The log's event word and modem status value keep their fixed bit values
// whatever the driver counted: a ring's start and its end are told apart, and
// several changes between two looks still set one bit.
TEST(LogLayout, LineChangesBecomeTheEventWordAndTheModemStatusValue)
{
    struct Case {
        const char *what;
        LineChanges changes;
        ModemLines lines;
        uint16_t word;
        uint8_t value;
    };
    auto changes = [](auto set) { LineChanges c; set(c); return c; };
    const Case cases[] = {
        {"nothing", {}, {}, 0x0000, 0x00},
        {"lines only", {}, ModemLines{true, true, true, true}, 0x0000, 0xF0},
        {"CTS and carrier changed", changes([](LineChanges &c) { c.cts = 1; c.dcd = 3; }),
         ModemLines{true, true, false, true}, 0x0028, 0xB9},
        {"DSR changed", changes([](LineChanges &c) { c.dsr = 1; }), {}, 0x0010, 0x02},
        {"ring starts", changes([](LineChanges &c) { c.riChanges = 1; }), ModemLines{false, false, true, false},
         0x0100, 0x40},
        {"ring ends", changes([](LineChanges &c) { c.riChanges = 1; c.rng = 1; }), {}, 0x2100, 0x04},
        {"break and errors", changes([](LineChanges &c) { c.brk = 1; c.errors = 2; }), {}, 0x00C0, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eventWord(c.changes), c.word);
        EXPECT_EQ(modemStatusValue(c.lines, c.changes), c.value);
        EXPECT_EQ(c.changes.lineErrors(), (c.word & ev::kLineErrors) != 0);
        EXPECT_EQ(c.changes.modemLinesChanged(), (c.word & ~ev::kLineErrors) != 0);
    }
}

TEST(RecordFilesError, DescribesTheFilesAndTheReasons)
{
    using F = vf::RecordFilesError::Failure;
    const VfError first("File access denied", vf::ErrorKind::InOut, 5);
    EXPECT_EQ(vf::RecordFilesError(first, {F{"APD.TRC", "File access denied"}}).describe(),
              "Could not write the diagnostic file APD.TRC: File access denied.");
    EXPECT_EQ(vf::RecordFilesError(first, {F{"APD.TRC", "File access denied"}, F{"APD.LOG", "File access denied"}})
                  .describe(),
              "Could not write the diagnostic files APD.TRC and APD.LOG: File access denied.");
}

// A read-only file is not replaced, and keeps what it held.
TEST_F(InTempDir, AReadOnlyFileIsNotReplaced)
{
    writeFile("APD.TRC", "kept");
    fs::permissions("APD.TRC", fs::perms::owner_read);
    openRecording();
    rec.recordTake('x');
    try {
        rec.onClose();
        FAIL() << "writing a read-only file should fail";
    } catch (const VfError &e) {
        EXPECT_EQ(e.code(), 5);
    }
    EXPECT_EQ(readFile("APD.TRC"), "kept");
    fs::permissions("APD.TRC", fs::perms::owner_write, std::filesystem::perm_options::add);
}

// ------------------------------------------------------------- allocation

TEST_F(InTempDir, RecordingAllocatesNothing)
{
    rec.setTracing(RecordState::On, false);
    rec.setLogging(RecordState::On, false);
    tCounting = true;
    tAllocations = 0;
    rec.onOpen(0);
    tCounting = false;
    EXPECT_GT(tAllocations, 0); // the seam sees the rings being set up
    const void *traceRing = rec.traceRecord()->storage();
    const void *logRing = rec.dispatchLog()->storage();
    const std::string chunk(300, 'q');

    tCounting = true;
    tAllocations = 0;
    for (int i = 0; i < 200; ++i) { // wraps both rings several times
        rec.recordWrite(bytes(chunk), chunk.size(), uint32_t(i));
        rec.recordRead(bytes(chunk), chunk.size(), uint32_t(i));
        rec.recordTake('r');
        rec.recordModemStatus(0x10, 0x0008, uint32_t(i));
        rec.recordLineStatus(0x80, uint32_t(i));
        rec.recordBlockedPass(uint32_t(i));
        rec.recordTrigger(vf::logsub::kAvail, 5, uint32_t(i));
    }
    tCounting = false;
    EXPECT_EQ(tAllocations, 0);
    EXPECT_EQ(rec.traceRecord()->storage(), traceRing);
    EXPECT_EQ(rec.dispatchLog()->storage(), logRing);
    EXPECT_EQ(rec.traceRecord()->size(), size_t{LineRecorder::kTraceSize});
}

TEST_F(InTempDir, ARingThatCannotBeAllocatedFailsTheOpen)
{
    rec.setTracing(RecordState::On, false);
    rec.setLogging(RecordState::On, false);
    tRefuseFrom = 10000; // the rings, not the error's message
    try {
        rec.onOpen(0);
        tRefuseFrom = 0;
        FAIL() << "the open should fail";
    } catch (const VfError &e) {
        tRefuseFrom = 0;
        EXPECT_EQ(e.kind(), vf::ErrorKind::OutOfMemory);
        EXPECT_EQ(e.code(), 8);
        EXPECT_STREQ(e.what(), "Insufficient memory");
    }
    EXPECT_EQ(rec.tracing(), RecordState::On);
    EXPECT_EQ(rec.logging(), RecordState::On);
    EXPECT_FALSE(rec.tracingActive());
    EXPECT_FALSE(rec.loggingActive());

    rec.onOpen(0); // memory is back: the next open records
    EXPECT_TRUE(rec.tracingActive());
    EXPECT_TRUE(rec.loggingActive());
}

} // namespace
