// Uploads through the real serial line to the simulated boot loader: the
// bytes that arrive are exactly the file's, block by block.
#include "modem/serial_line.h"
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "upload/ascii_transfer.h"
#include "upload/file_firmware_source.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

#include <random>

namespace test_upload_line {

using namespace vf;

namespace {

// Records bytesSent at every status report: a report follows each block.
class BlockRecorder : public StatusDisplay {
public:
    explicit BlockRecorder(const AsciiTransfer &t) : transfer(t) {}
    // Stores the running total, not the block's own size. The first and last reports, a total of 0
    // and a repeat of the previous total are skipped, so 8192 bytes sent as 8191 and 1 leave the
    // marks 8191, 8192.
    void updateDisplay(bool first, bool last) override
    {
        const int32_t sent = transfer.progress().bytesSent;
        if (!first && !last && sent > 0 && (marks.empty() || marks.back() != sent))
            marks.push_back(sent);
    }
    const AsciiTransfer &transfer;
    std::vector<int32_t> marks;
};

struct UploadCase {
    const char *name;
    int size;
    int style; // 0 random bytes, 1 LF-only text, 2 CR LF text, 3 Ctrl-Z in the middle
    std::vector<int32_t> blocks; // bytesSent after each block (empty: don't check)
};

QByteArray makeFile(const UploadCase &c)
{
    // Seeded from size and style alone, so a case gets the same bytes on every run.
    std::mt19937 rng(static_cast<unsigned>(c.size * 31 + c.style));
    QByteArray bytes;
    bytes.reserve(c.size);
    while (bytes.size() < c.size) {
        if (c.style == 1 || c.style == 2) {
            // Each pass adds a whole line of varying length, up to 19 characters with CR LF, so
            // the loop can overshoot the size.
            bytes += ":10000000" + QByteArray::number(static_cast<qulonglong>(rng()), 16).toUpper();
            bytes += c.style == 2 ? "\r\n" : "\n";
        } else {
            bytes += static_cast<char>(rng() & 0xFF);
        }
    }
    // Cuts the overshoot to the exact size; the last text line may end anywhere, even between CR
    // and LF.
    bytes.truncate(c.size);
    // For 20000 bytes this is offset 10000, inside the second block, so data must still follow the
    // Ctrl-Z.
    if (c.style == 3 && c.size > 2)
        bytes[c.size / 2] = 26;
    return bytes;
}

void PrintTo(const UploadCase &c, std::ostream *os) { *os << c.name; }

class UploadThroughLine : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadThroughLine, ArrivesByteExact)
{
    const UploadCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray file = makeFile(c);
    cwd.write("fw.hex", file);
    test::SimPorts ports;
    sim::Behaviour b;
    b.kind = sim::Kind::BootLoader;
    // Paced fast, the line as fast as the modem: this test is about the
    // bytes, not the pace.
    b.lineSpeed = 921600;
    // Longer than the 30 s and 20 s waits below put together.
    b.rxIdleMs = 60000;
    auto &modem = ports.add(1, b);

    test::LineRig rig;
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::Off, false);
    line.setPortSpeed(b.lineSpeed);
    line.setPortNumber(1);
    line.openPort();
    line.sendText("AT{A}\r");
    ASSERT_EQ(line.waitForReplies("ERROR^Prog HEX", 36), 2);

    FileFirmwareSource source;
    AsciiTransfer transfer(test::wallClock(), line, source);
    BlockRecorder blocks(transfer);
    // Set before sending starts, so that the first block's report is not missed.
    transfer.setStatusDisplay(&blocks);
    QSignalSpy finish(&transfer, &AsciiTransfer::protocolFinished);
    QSignalSpy error(&transfer, &AsciiTransfer::protocolError);
    transfer.setFileMask("fw.hex");
    transfer.startSending();
    // The count is checked first because a signal already emitted inside startSending() would
    // leave wait() waiting for another one.
    ASSERT_TRUE(finish.count() == 1 || finish.wait(30000)) << c.name;
    EXPECT_EQ(finish.at(0).at(0).value<TransferResult>(), TransferResult::Sent) << c.name;
    EXPECT_EQ(error.count(), 0) << c.name;
    // The engine can finish while the simulator is still reading. Waiting for at least the file's
    // size lets surplus bytes through to the comparison below, which then fails on them.
    ASSERT_TRUE(modem.waitUntil([&](const sim::ModemModel &m) { return m.firmware().size() >= static_cast<size_t>(file.size()); },
                                std::chrono::milliseconds(20000)))
        << c.name;
    // Compared as a bool so that a failure does not print the binary contents.
    EXPECT_TRUE(modem.firmware() == file.toStdString()) << c.name << ": the bytes differ";
    if (!c.blocks.empty()) {
        EXPECT_EQ(blocks.marks, c.blocks) << c.name;
    }
}

// Block ends are multiples of 8191 plus the remainder: 20000 bytes make 8191, 16382 and a last
// block of 3618.
const UploadCase kUploads[] = {
    {"empty", 0, 0, {}},
    {"one byte", 1, 0, {1}},
    {"one full block", 8191, 0, {8191}},
    {"a block and one byte", 8192, 0, {8191, 8192}},
    {"two full blocks", 16382, 0, {8191, 16382}},
    {"about 100000 bytes", 100000, 0, {}},
    {"LF-only text", 30000, 1, {}},
    {"CR LF text", 30000, 2, {}},
    {"Ctrl-Z in the middle", 20000, 3, {8191, 16382, 20000}},
};

INSTANTIATE_TEST_SUITE_P(Files, UploadThroughLine, ::testing::ValuesIn(kUploads));

} // namespace

} // namespace test_upload_line
