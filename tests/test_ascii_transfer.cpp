// The plain-text transfer engine against a recording line double, firmware
// from memory and the virtual clock: block boundaries and the exact byte
// stream, every way a transfer can end (codes, order of the events, what
// happens to the queues), time limits counted in ticks, and what one transfer
// leaves to the next. No files: the file system's reader has tests of its own.
#include "support/fake_transfer_line.h"
#include "support/memory_firmware_source.h"
#include "support/virtual_clock.h"
#include "upload/ascii_transfer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace vf::test_ascii_transfer {
namespace {

using test::FakeTransferLine;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTick = kTickMs;

// Keeps every status report with a copy of the figures it could read, and
// writes the visible events into a shared log.
class RecordingDisplay : public StatusDisplay {
public:
    struct Report {
        bool first;
        bool last;
        TransferProgress progress;
    };
    void updateDisplay(bool first, bool last) override
    {
        reports.push_back({first, last, view->progress()});
        log->push_back(first ? "show" : last ? "hide" : "report");
    }
    const ProtocolView *view = nullptr;
    std::vector<std::string> *log = nullptr;
    std::vector<Report> reports;
};

// Bytes that exercise what must go out untranslated: CR, LF, Ctrl-Z, NUL, 0xFF.
Bytes patternBytes(size_t size)
{
    Bytes bytes(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(x >> 16);
    }
    for (size_t i = 0; i < size; i += 97)
        bytes[i] = (i / 97) % 3 == 0 ? 26 : (i / 97) % 3 == 1 ? '\r' : '\n';
    return bytes;
}

// Members are public so that the case tables below can reach them.
class TransferTest : public ::testing::Test {
public:
    TransferTest()
    {
        display.view = &xfer;
        display.log = &log;
        xfer.setStatusDisplay(&display);
        QObject::connect(&xfer, &AsciiTransfer::protocolError, [this](TransferResult result) {
            log.push_back("error " + std::to_string(transferResultCode(result)));
        });
        QObject::connect(&xfer, &AsciiTransfer::protocolFinished, [this](TransferResult result) {
            log.push_back("finish " + std::to_string(transferResultCode(result)));
            ++finishes;
        });
    }

    std::string writeFile(const std::string &name, const Bytes &bytes) { return source.add(name, bytes); }

    void start(const std::string &mask)
    {
        xfer.setFileMask(mask);
        xfer.startSending();
    }

    // The finish event is queued: it comes only once the event loop runs.
    bool waitForFinish() { return QTest::qWaitFor([this] { return finishes > 0; }, 30000); }

    // The log without the periodic and per-block reports.
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto &e : log)
            if (e != "report")
                out.push_back(e);
        return out;
    }

    // The engine's own timers run on the clock; everything that falls due
    // happens, the queued finish event included.
    void advanceTicks(uint32_t ticks) { clock.advance(ticks * kTick); }
    // The clock jumps on and the engine looks at it at once: what ends the
    // transfer happens now, and the finish event waits in the queue.
    void jumpTicks(uint32_t ticks)
    {
        clock.setMillis(clock.micros() / 1000 + ticks * kTick);
        xfer.pollTimers();
    }

    test::VirtualClock clock{1000 * kTick};
    FakeTransferLine line;
    test::MemoryFirmwareSource source;
    AsciiTransfer xfer{clock, line, source};
    RecordingDisplay display;
    std::vector<std::string> log;
    int finishes = 0;
};

// --- block boundaries and the byte stream -----------------------------------

struct BlockCase {
    size_t fileSize;
    std::vector<size_t> blocks;
};

void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.fileSize << " bytes"; }

class BlockBoundaries : public TransferTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockBoundaries, EachBlockWaitsForAnEmptyQueueAndTheFileGoesOutExactly)
{
    const BlockCase &c = GetParam();
    const Bytes content = patternBytes(c.fileSize);
    start(writeFile("fw.hex", content));

    // One block per empty queue: the next is handed over only after a drain.
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        ASSERT_EQ(line.blocks().size(), i + 1);
        EXPECT_EQ(line.blocks()[i].size(), c.blocks[i]) << "block " << i;
        EXPECT_EQ(xfer.progress().bytesSent, static_cast<int32_t>(line.sentBytes().size()));
        EXPECT_EQ(finishes, 0);
        line.drain();
    }
    EXPECT_EQ(line.blocks().size(), c.blocks.size()); // no empty block at the end
    EXPECT_EQ(line.sentBytes(), content);
    EXPECT_FALSE(xfer.isRunning());

    EXPECT_EQ(finishes, 0) << "the finish event is queued, not raised";
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(events(), (std::vector<std::string>{"show", "hide", "finish 0"}));
    const TransferProgress &p = xfer.progress();
    EXPECT_EQ(p.result, TransferResult::Sent);
    EXPECT_EQ(p.fileSize, static_cast<int32_t>(c.fileSize));
    EXPECT_EQ(p.bytesSent, static_cast<int32_t>(c.fileSize));
    // An empty file ends without a drain, so it never reaches "At end of file".
    EXPECT_EQ(p.state, c.fileSize == 0 ? TransferState::Ok : TransferState::AtEndOfFile);
    EXPECT_FALSE(p.inProgress);
    EXPECT_EQ(line.rxFlushes(), 0);
    EXPECT_EQ(line.txFlushes(), 0);

    // First, after opening, one per block, last; busy throughout.
    ASSERT_EQ(display.reports.size(), 3 + c.blocks.size());
    for (const auto &r : display.reports)
        EXPECT_TRUE(r.progress.inProgress);
    EXPECT_TRUE(display.reports.front().first);
    EXPECT_TRUE(display.reports.back().last);
    EXPECT_EQ(display.reports[1].progress.fileSize, static_cast<int32_t>(c.fileSize));

    QCoreApplication::processEvents();
    EXPECT_EQ(finishes, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockBoundaries,
                         ::testing::Values(BlockCase{0, {}}, BlockCase{1, {1}}, BlockCase{8191, {8191}},
                                           BlockCase{8192, {8191, 1}}, BlockCase{16382, {8191, 8191}},
                                           BlockCase{20000, {8191, 8191, 3618}}));

TEST_F(TransferTest, TextGoesOutUntranslatedWithNothingAdded)
{
    // CR/LF pairs, bare LFs, a Ctrl-Z in the middle, no line end at the end;
    // the line drains from inside putBlock, so the whole file goes out within
    // startSending.
    const std::string text = ":10000000\r\n:20000000\n\x1a:after ctrl-z\r\n:no end";
    const Bytes content(text.begin(), text.end());
    line.setDrainInstantly(true);
    start(writeFile("text.hex", content));
    EXPECT_EQ(line.sentBytes(), content);
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(events().back(), "finish 0");

    // Several blocks in a row, each taken as the previous one left.
    line.clearRecord();
    log.clear();
    finishes = 0;
    const Bytes big = patternBytes(30000);
    start(writeFile("big.hex", big));
    EXPECT_EQ(line.blocks().size(), 4u);
    EXPECT_EQ(line.sentBytes(), big);
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(events(), (std::vector<std::string>{"show", "hide", "finish 0"}));
}

// --- how a transfer ends -------------------------------------------------------

struct EndCase {
    const char *name;
    // Prepares the directory and the line; returns the mask to send.
    std::function<std::string(TransferTest &)> setup;
    // What happens while the transfer rests (nothing when it ended at once).
    std::function<void(TransferTest &)> during;
    TransferResult result;
    bool errorEvent;
    bool receiveEmptied;
    bool windowShown;
    size_t blocksSent;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class EndOfTransfer : public TransferTest, public ::testing::WithParamInterface<EndCase> {};

const auto nothing = [](TransferTest &) {};

std::string smallFile(TransferTest &t) { return t.writeFile("fw.hex", patternBytes(100)); }

// What the boot loader says once it no longer takes the file.
const std::string kStopReplies = "Program was successful^No RX data timeout^Boot>";

TEST_P(EndOfTransfer, EventsCodesAndQueues)
{
    const EndCase &c = GetParam();
    line.receive("OK\r\n"); // a reply nobody has read yet
    const std::string mask = c.setup(*this);
    start(mask);
    c.during(*this);
    EXPECT_FALSE(xfer.isRunning());
    EXPECT_EQ(finishes, 0) << "the finish event is queued, not raised";
    ASSERT_TRUE(waitForFinish());

    std::vector<std::string> expected;
    if (c.windowShown)
        expected.push_back("show");
    if (c.errorEvent)
        expected.push_back("error " + std::to_string(transferResultCode(c.result)));
    if (c.windowShown)
        expected.push_back("hide");
    expected.push_back("finish " + std::to_string(transferResultCode(c.result)));
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(xfer.progress().result, c.result);
    EXPECT_FALSE(xfer.progress().inProgress);
    EXPECT_EQ(line.rxBuffer().empty(), c.receiveEmptied);
    EXPECT_EQ(line.blocks().size(), c.blocksSent);

    // Whatever happened, the component is ready for the next transfer.
    line.clearFailure();
    line.setCanWatch(true);
    line.drain();
    line.clearRecord();
    log.clear();
    finishes = 0;
    const Bytes next = {'O', 'K', '\r', '\n'};
    start(writeFile("next.hex", next));
    line.drain();
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(events().back(), "finish 0");
    EXPECT_EQ(line.sentBytes(), next);
}

std::string longName()
{
    return std::string(90, 'f') + ".hex";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, EndOfTransfer,
    ::testing::Values(
        EndCase{"EmptyMask", [](TransferTest &) { return std::string(); }, nothing, TransferResult::NoSearchMask, true, false, true, 0},
        EndCase{"NoMatch", [](TransferTest &) { return std::string("*.zzz"); }, nothing, TransferResult::NotFound, true, false,
                true, 0},
        EndCase{"MissingDirectory",
                [](TransferTest &t) {
                    t.source.failFind(TransferResult::FolderNotFound);
                    return std::string("nodir/*.hex");
                },
                nothing, TransferResult::FolderNotFound, true, false, true, 0},
        // An existing file named by a mask over 79 characters is not opened.
        EndCase{"MaskTooLong", [](TransferTest &t) { return t.writeFile(longName(), patternBytes(10)); },
                nothing, TransferResult::NotFound, true, false, true, 0},
        // The reader refuses what is no regular file, or too large to count.
        EndCase{"NotARegularFile",
                [](TransferTest &t) {
                    t.source.failOpen(TransferResult::AccessDenied);
                    return smallFile(t);
                },
                nothing, TransferResult::AccessDenied, true, true, true, 0},
        EndCase{"Over2GiB",
                [](TransferTest &t) {
                    t.source.failOpen(TransferResult::TooLarge);
                    return smallFile(t);
                },
                nothing, TransferResult::TooLarge, true, true, true, 0},
        EndCase{"ReadError",
                [](TransferTest &t) {
                    t.source.failReadAfter(8192, TransferResult::ReadFailed); // in the second block
                    return t.writeFile("bad.hex", patternBytes(20000));
                },
                [](TransferTest &t) { t.line.drain(); }, TransferResult::ReadFailed, true, true, true, 1},
        // Two blocks are read when the file is cut short; the third read
        // finds its end early: a read failure, with what was sent staying sent.
        EndCase{"FileCutShortWhileItGoesOut", [](TransferTest &t) { return t.writeFile("cut.hex", patternBytes(20000)); },
                [](TransferTest &t) {
                    ASSERT_EQ(t.line.blocks().size(), 1u);
                    t.source.cut("cut.hex", 10000);
                    t.line.drain();
                },
                TransferResult::CutShort, true, true, true, 2},
        EndCase{"NoRoomInTime",
                [](TransferTest &t) {
                    t.line.setQueued(1); // one character of earlier output keeps the block out
                    return smallFile(t);
                },
                [](TransferTest &t) {
                    t.jumpTicks(1093);
                    EXPECT_EQ(t.line.txCount(), 1) << "queued bytes stay queued";
                },
                TransferResult::TimedOut, true, true, true, 0},
        EndCase{"NoDrainInTime", smallFile, [](TransferTest &t) { t.jumpTicks(1093); }, TransferResult::TimedOut,
                true, true, true, 1},
        EndCase{"CancelWaitingForRoom",
                [](TransferTest &t) {
                    t.line.setQueued(1);
                    return smallFile(t);
                },
                [](TransferTest &t) {
                    t.xfer.cancelTransfer();
                    EXPECT_EQ(t.line.txFlushes(), 1);
                    EXPECT_EQ(t.xfer.progress().state, TransferState::CancelRequested);
                },
                TransferResult::Cancelled, false, false, true, 0},
        EndCase{"CancelDraining", smallFile,
                [](TransferTest &t) {
                    t.xfer.cancelTransfer();
                    EXPECT_EQ(t.line.txCount(), 0) << "what was still queued is dropped";
                },
                TransferResult::Cancelled, false, false, true, 1},
        EndCase{"DeviceGoneWhileDraining", smallFile, [](TransferTest &t) { t.line.failWrites(); },
                TransferResult::DeviceWriteFailed, true, true, true, 1},
        EndCase{"DeviceGoneWhileWaitingForRoom",
                [](TransferTest &t) { return t.writeFile("two.hex", patternBytes(9000)); },
                [](TransferTest &t) { t.line.failWrites(); },
                TransferResult::DeviceWriteFailed, true, true, true, 1},
        // The receiver gives its verdict while blocks are still to go: it
        // has stopped listening. Nothing more is handed over, and its answer
        // stays for the verdict wait.
        EndCase{"ReceiverAnsweredWhileBlocksRemain",
                [](TransferTest &t) {
                    t.xfer.setStopReplies(kStopReplies);
                    return t.writeFile("three.hex", patternBytes(20000));
                },
                [](TransferTest &t) {
                    ASSERT_EQ(t.line.blocks().size(), 1u);
                    t.line.receive("\r\nNo RX data timeout\r\n");
                    EXPECT_EQ(t.line.txFlushes(), 1);
                    EXPECT_EQ(t.line.blocks().back(), Bytes{'\r'}) << "the line the receiver was given ends";
                    EXPECT_EQ(t.xfer.progress().receiverAnswer, "No RX data timeout");
                    t.line.drain();
                },
                TransferResult::ReceiverAnswered, true, false, true, 2},
        // ...but the verdict on a file that is all in the device is the due one.
        EndCase{"ReceiverAnsweredOnceAllWasInTheDevice",
                [](TransferTest &t) {
                    t.xfer.setStopReplies(kStopReplies);
                    return smallFile(t);
                },
                [](TransferTest &t) {
                    t.line.setInDevice(true);
                    t.line.receive("\r\nProgram was successful\r\n");
                    t.line.drain();
                },
                TransferResult::Sent, false, false, true, 1},
        EndCase{"LineCannotBeWatched",
                [](TransferTest &t) {
                    t.line.setCanWatch(false);
                    return smallFile(t);
                },
                nothing, TransferResult::LineNotWatchable, false, false, false, 0}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

// --- time ---------------------------------------------------------------------

TEST_F(TransferTest, WaitsCountTicksAcrossTheCounterWrap)
{
    clock.setMillis(kMillisMask - 300 * kTick); // the 31-bit counter wraps during the wait
    line.setQueued(1);
    start(smallFile(*this));
    const size_t reportsAfterOpen = display.reports.size();

    advanceTicks(17);
    EXPECT_EQ(display.reports.size(), reportsAfterOpen);
    advanceTicks(1);
    ASSERT_EQ(display.reports.size(), reportsAfterOpen + 1) << "a report every 18 ticks while waiting";
    EXPECT_EQ(display.reports.back().progress.elapsedTicks, 18);

    advanceTicks(1092 - 18); // exactly the limit: not yet
    EXPECT_TRUE(xfer.isRunning());
    advanceTicks(1);
    EXPECT_FALSE(xfer.isRunning());
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(events(), (std::vector<std::string>{"show", "error -6006", "hide", "finish -6006"}));

    // The drain has its own limit, counted from the last block.
    log.clear();
    finishes = 0;
    line.drain();
    start(smallFile(*this));
    advanceTicks(1092);
    line.drain();
    EXPECT_FALSE(xfer.isRunning());
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(events().back(), "finish 0");
}

TEST(TransferTimers, TheEnginesOwnTimersDriveReportsAndTheLimit)
{
    // Nobody polls: the engine's timers on its clock must bring the periodic
    // reports and the time-out.
    test::VirtualClock clock;
    FakeTransferLine line;
    line.setQueued(1);
    test::MemoryFirmwareSource source;
    source.add("fw.hex", {'d', 'a', 't', 'a'});
    AsciiTransfer xfer(clock, line, source);
    std::vector<std::string> log;
    RecordingDisplay display;
    display.view = &xfer;
    display.log = &log;
    xfer.setStatusDisplay(&display);
    xfer.setFileMask("fw.hex");
    QSignalSpy errors(&xfer, &AsciiTransfer::protocolError);
    QSignalSpy finishes(&xfer, &AsciiTransfer::protocolFinished);
    const uint32_t start = clock.ticks();
    xfer.startSending();
    ASSERT_TRUE(clock.runUntil([&] { return finishes.count() > 0; }, 120000));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<TransferResult>(), TransferResult::TimedOut);
    EXPECT_EQ(finishes.at(0).at(0).value<TransferResult>(), TransferResult::TimedOut);
    EXPECT_EQ(clock.ticks() - start, 1093u) << "more than 1092 ticks";
    EXPECT_EQ(display.reports.size(), 63u) << "first, opened, one every 18 ticks while waiting (60), last";
}

// --- the search and the name --------------------------------------------------

TEST_F(TransferTest, MaskSendsOnlyTheFirstMatch)
{
    writeFile("a.hex", {'A'});
    writeFile("b.hex", {'B'});
    writeFile("c.txt", {'C'});
    start("*.HEX");
    line.drain();
    ASSERT_TRUE(waitForFinish());
    ASSERT_EQ(line.blocks().size(), 1u);
    EXPECT_EQ(line.blocks()[0], Bytes{'A'});
    EXPECT_EQ(xfer.fileName(), "a.hex");
}

TEST_F(TransferTest, NameIsOpenedAsFoundAndShownInUpperCase)
{
    const Bytes content = patternBytes(50);
    const std::string real = writeFile("dir/fw_lower.hex", content);
    const std::string upper = "DIR/FW_LOWER.HEX";
    // Typed in another case: the search folds case, the opening does not.
    start("dir/FW_Lower.HEX");
    line.drain();
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(line.sentBytes(), content);
    EXPECT_EQ(xfer.fileName(), real);
    EXPECT_EQ(xfer.progress().fileName, upper);
    EXPECT_EQ(display.reports[1].progress.fileName, upper) << "shown from the opening on";

}

// --- one transfer after another ---------------------------------------------

TEST_F(TransferTest, SecondTransferStartsFromZeroAndSendsItsOwnFile)
{
    line.setQueued(1);
    start(writeFile("one.hex", patternBytes(9000)));
    advanceTicks(1093);
    ASSERT_TRUE(waitForFinish());
    ASSERT_EQ(xfer.progress().result, TransferResult::TimedOut);

    line.drain();
    line.clearRecord();
    display.reports.clear();
    finishes = 0;
    const Bytes second = patternBytes(10);
    start(writeFile("two.hex", second));
    const TransferProgress &firstReport = display.reports.at(0).progress;
    EXPECT_EQ(firstReport.bytesSent, 0);
    EXPECT_EQ(firstReport.fileSize, 0);
    EXPECT_EQ(firstReport.elapsedTicks, 0);
    EXPECT_EQ(firstReport.result, TransferResult::Sent);
    EXPECT_EQ(firstReport.fileName, "");
    line.drain();
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(xfer.progress().result, TransferResult::Sent);
    EXPECT_EQ(line.sentBytes(), second);
}

TEST_F(TransferTest, LineRateIsTakenOnceFromTheFirstTransfer)
{
    struct Case {
        int32_t baud;
        int bits;
        uint16_t rate;
    };
    const Case cases[] = {{19200, 10, 1920}, {115200, 0, 11520}, {115200, 11, 10472}};
    source.add("fw.hex", {});
    for (const Case &c : cases) {
        // A new transfer component, as after start-up.
        AsciiTransfer transfer(clock, line, source);
        QSignalSpy done(&transfer, &AsciiTransfer::protocolFinished);
        transfer.setFileMask("fw.hex");
        line.setBaud(c.baud);
        line.setBitsPerChar(c.bits);
        transfer.startSending();
        ASSERT_TRUE(done.wait(30000));
        EXPECT_EQ(transfer.progress().lineRate, c.rate) << c.baud << " bps, " << c.bits << " bits";

        // Every later transfer of the run keeps it.
        line.setBaud(9600);
        transfer.startSending();
        ASSERT_TRUE(done.wait(30000));
        EXPECT_EQ(transfer.progress().lineRate, c.rate);
    }
}

TEST_F(TransferTest, CallsOutsideATransferDoNothing)
{
    xfer.cancelTransfer();
    EXPECT_EQ(line.txFlushes(), 0);
    xfer.pollTimers();
    EXPECT_TRUE(display.reports.empty());

    QCoreApplication::processEvents();
    EXPECT_TRUE(log.empty());
}

// The numbers --json's upload_result has always carried for each result,
// written out here so that a change of one shows.
TEST(TransferResultCodes, AreTheNumbersTheFormatsCarry)
{
    const std::pair<TransferResult, int16_t> rows[] = {
        {TransferResult::Sent, 0},
        {TransferResult::Cancelled, -6005},
        {TransferResult::TimedOut, -6006},
        {TransferResult::LineNotWatchable, -5001},
        {TransferResult::NoSearchMask, -6002},
        {TransferResult::NotFound, -6003},
        {TransferResult::FolderNotFound, -6004},
        {TransferResult::AccessDenied, -5},
        {TransferResult::TooLarge, -100},
        {TransferResult::CutShort, -100},
        {TransferResult::ChangedAfterCheck, -6010},
        {TransferResult::OutOfMemory, -8},
        {TransferResult::DeviceWriteFailed, -160},
        {TransferResult::ReceiverAnswered, -6011},
        {TransferResult::FileNotFound, -2},
        {TransferResult::PathNotFound, -3},
        {TransferResult::TooManyOpenFiles, -4},
        {TransferResult::InvalidHandle, -6},
        {TransferResult::DiskFull, -101},
        {TransferResult::DriveNotReady, -152},
        {TransferResult::ReadFailed, -161},
        {TransferResult::GeneralFailure, -162},
    };
    for (const auto &[result, code] : rows) {
        EXPECT_EQ(transferResultCode(result), code);
        // A file operation's DOS error comes back as the code it always was.
        if (code < 0 && code > -200 && result != TransferResult::TooLarge) {
            EXPECT_EQ(fileErrorResult(-code), result) << code;
        }
    }
    EXPECT_EQ(fileErrorResult(150), TransferResult::GeneralFailure) << "a code no read can give";
}

} // namespace
} // namespace vf::test_ascii_transfer
