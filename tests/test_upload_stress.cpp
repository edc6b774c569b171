// The byte stream under stress: many random firmware files go out through the
// real transfer engine and the real serial line to simulated boot loaders
// over pseudo-terminals, while the simulators stop reading at random moments
// (a modem holding CTS low). Every upload must arrive byte for byte.
//
// Two speeds meet in each case:
//  - the port speed, set on the line: the line hands characters to the pty no
//    faster than the wire could carry them at that speed;
//  - the simulator's pace (Behaviour::lineSpeed): how fast the simulated boot
//    loader takes characters off the wire, in real time.
// In "paced" cases both are one of the four speeds the window accepts and the
// file is kept small enough to pass in about a second; in the others the line
// runs at 4 Mbit/s and the simulator reads faster still, so that large files
// and many block boundaries fit into the run.
// Four transfers run side by side, one per COM port, in one event loop. The
// program's clock and the simulators' time run kRate times faster than the
// wall clock: every speed, pace and stall above is in that time.
//
// Every case prints its seed. VF_STRESS_SEED=<n> fixes the seed the case
// seeds are drawn from; VF_STRESS_CASE_SEED=<n> runs just that one case;
// VF_STRESS_CASES=<n> changes the number of cases (default 120).
#include "modem/serial_line.h"
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "upload/ascii_transfer.h"
#include "upload/file_firmware_source.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace test_upload_stress {

using namespace vf;

namespace {

constexpr int kFastLine = 4'000'000;  // bits per second of the line in fast cases
constexpr int kFastPace = 20'000'000; // bits per second the fast simulator reads
constexpr size_t kMaxFileSize = 200 * 1024;
constexpr int kSlots = 4;
constexpr int kRate = 4;

struct Case {
    uint64_t seed = 0;
    int portSpeed = 0;
    int pace = 0;
    std::string bytes;
    std::vector<std::pair<int, int>> stalls; // (ms after the start, ms long)
};

// Everything of a case follows from its seed alone, so one case can be
// replayed on its own.
Case makeCase(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Case c;
    c.seed = seed;
    c.portSpeed = kPortSpeeds[rng() % kPortSpeeds.size()];
    const bool paced = rng() % 4 == 0;
    c.pace = paced ? c.portSpeed : kFastPace;
    if (!paced)
        c.portSpeed = kFastLine;
    // A paced file takes at most about a second on its line.
    const size_t maxSize = paced ? static_cast<size_t>(c.portSpeed / 10) : kMaxFileSize;
    size_t size = rng() % (maxSize + 1);
    if (rng() % 8 == 0) // block boundaries: 8191 * k and one either side
        size = std::min(maxSize, 8191 * (1 + rng() % 3) + (rng() % 3) - 1);
    c.bytes.resize(size);
    for (char &b : c.bytes) {
        // Plain random bytes, with line ends and Ctrl-Z more often than chance.
        const uint64_t r = rng();
        switch (r % 16) {
        case 0: b = '\r'; break;
        case 1: b = '\n'; break;
        case 2: b = 26; break;
        default: b = static_cast<char>(r >> 8);
        }
    }
    const int lineMs = static_cast<int>(static_cast<double>(size) * 10'000.0 / c.pace) + 1;
    const int stalls = static_cast<int>(rng() % 4);
    for (int i = 0; i < stalls; ++i)
        c.stalls.emplace_back(static_cast<int>(rng() % static_cast<uint64_t>(lineMs + 50)),
                              20 + static_cast<int>(rng() % 400));
    return c;
}

uint64_t envNumber(const char *name, uint64_t fallback)
{
    const char *v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::strtoull(v, nullptr, 0) : fallback;
}

// One COM port: its simulator, line and engine, running one case at a time.
struct Slot {
    int port = 0;
    std::unique_ptr<test::LineRig> rig;
    SerialLine *line = nullptr;
    FileFirmwareSource source;
    std::unique_ptr<AsciiTransfer> xfer;
    QTimer poll;
    Case current;
    bool busy = false;
    bool sending = false;
    int finishCode = 1;
    std::vector<TransferResult> errors;
};

class UploadStress : public ::testing::Test {
protected:
    test::ScopedTempCwd cwd;
    SteadyClock clock{kRate};
    test::SimPorts ports{kRate};
    std::array<Slot, kSlots> lanes;
    std::vector<uint64_t> queue;
    int done = 0;
    int total = 0;

    void SetUp() override
    {
        for (int i = 0; i < kSlots; ++i) {
            Slot &s = lanes[static_cast<size_t>(i)];
            s.port = i + 1;
            s.rig = std::make_unique<test::LineRig>(clock);
            s.line = &s.rig->line;
            s.xfer = std::make_unique<AsciiTransfer>(clock, *s.line, s.source);
            QObject::connect(s.xfer.get(), &AsciiTransfer::protocolError, [&s](TransferResult result) { s.errors.push_back(result); });
            QObject::connect(s.xfer.get(), &AsciiTransfer::protocolFinished, [this, &s](TransferResult result) {
                s.finishCode = transferResultCode(result);
                if (result == TransferResult::Sent)
                    s.poll.start(); // wait for the simulator to have taken every byte
                else
                    check(s, ports.at(s.port));
            });
            s.poll.setInterval(5);
            QObject::connect(&s.poll, &QTimer::timeout, [this, &s] { step(s); });
        }
    }

    void TearDown() override
    {
        for (Slot &s : lanes) {
            s.poll.stop();
            s.xfer.reset();
            s.line = nullptr;
            s.rig.reset();
        }
    }

    void begin(Slot &s)
    {
        if (queue.empty())
            return;
        s.current = makeCase(queue.back());
        queue.pop_back();
        const Case &c = s.current;
        std::printf("upload stress: seed %llu, COM%d, port speed %d, simulator pace %d, %zu bytes, %zu stalls\n",
                    static_cast<unsigned long long>(c.seed), s.port, c.portSpeed, c.pace, c.bytes.size(),
                    c.stalls.size());
        std::fflush(stdout);
        const std::string name = "fw" + std::to_string(s.port) + ".hex";
        std::ofstream(name, std::ios::binary | std::ios::trunc).write(c.bytes.data(),
                                                                     static_cast<std::streamsize>(c.bytes.size()));
        sim::Behaviour b;
        b.kind = sim::Kind::BootLoader;
        b.rxIdleMs = 600'000; // no verdict in the middle of a stalled upload
        b.lineSpeed = c.pace;
        ports.add(s.port, b);
        s.busy = true;
        s.sending = false;
        s.finishCode = 1;
        s.errors.clear();
        s.line->setPortNumber(static_cast<uint16_t>(s.port));
        s.line->setPortSpeed(c.portSpeed);
        s.line->openPort();
        s.line->sendText("AT{A}\r");
        s.xfer->setFileMask(name);
        s.poll.start();
    }

    void step(Slot &s)
    {
        sim::SimModem &modem = ports.at(s.port);
        if (!s.sending) {
            // Send once the boot loader takes firmware.
            if (modem.mode() != sim::Mode::Firmware)
                return;
            s.poll.stop();
            s.sending = true;
            for (const auto &[at, ms] : s.current.stalls) {
                const int port = s.port;
                const int len = ms;
                QTimer::singleShot(at / kRate, s.xfer.get(), [this, port, len] {
                    ports.at(port).stallReading(std::chrono::milliseconds(len));
                });
            }
            s.xfer->startSending();
            return;
        }
        if (modem.firmware().size() < s.current.bytes.size())
            return;
        s.poll.stop();
        check(s, modem);
    }

    void check(Slot &s, sim::SimModem &modem)
    {
        const Case &c = s.current;
        const std::string got = modem.firmware();
        const std::string why = "seed " + std::to_string(c.seed) + " (replay: VF_STRESS_CASE_SEED=" +
                                std::to_string(c.seed) + ")";
        EXPECT_EQ(s.finishCode, 0) << why;
        EXPECT_TRUE(s.errors.empty()) << why;
        EXPECT_EQ(s.xfer->progress().bytesSent, static_cast<int32_t>(c.bytes.size())) << why;
        EXPECT_EQ(got.size(), c.bytes.size()) << why;
        if (got != c.bytes) {
            size_t at = 0;
            while (at < got.size() && at < c.bytes.size() && got[at] == c.bytes[at])
                ++at;
            ADD_FAILURE() << "the upload differs from offset " << at << ", " << why;
        }
        s.line->closePort();
        s.busy = false;
        ++done;
        begin(s);
    }
};

TEST_F(UploadStress, EveryRandomFileArrivesByteForByteDespiteStalls)
{
    if (const uint64_t one = envNumber("VF_STRESS_CASE_SEED", 0); one != 0) {
        queue.push_back(one);
    } else {
        const uint64_t base = envNumber("VF_STRESS_SEED", std::random_device{}());
        std::printf("upload stress: base seed %llu (replay all: VF_STRESS_SEED=%llu)\n",
                    static_cast<unsigned long long>(base), static_cast<unsigned long long>(base));
        std::mt19937_64 rng(base);
        const auto cases = envNumber("VF_STRESS_CASES", 120);
        for (uint64_t i = 0; i < cases; ++i)
            queue.push_back(rng() | 1); // never 0, which means "not set"
    }
    total = static_cast<int>(queue.size());

    for (Slot &s : lanes)
        begin(s);
    // Generous: a stuck case is a failure, reported with the seeds still busy.
    const bool finished = QTest::qWaitFor([&] { return done == total; }, 150'000);
    if (!finished) {
        for (const Slot &s : lanes) {
            if (s.busy)
                ADD_FAILURE() << "COM" << s.port << " never finished seed " << s.current.seed << " ("
                              << ports.at(s.port).firmware().size() << " of " << s.current.bytes.size()
                              << " bytes arrived)";
        }
    }
    EXPECT_EQ(done, total);
}

} // namespace

} // namespace test_upload_stress
