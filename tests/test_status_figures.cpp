// Figures and texts of the transfer status window, without a window.
#include "upload/status_figures.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vf::test_status_figures {
namespace {

using Field = std::string StatusFigures::*;

// Line rates as the transfer takes them: bits per second / 10.
constexpr uint16_t kRate115200 = 11520;
constexpr uint16_t kRate19200 = 1920;

// An upload as the flash run sets it up: plain text, no check, overhead 20.
StatusInputs upload(int32_t fileSize, int32_t bytesSent, uint16_t lineRate = kRate115200)
{
    // The block length is not set here and keeps its default, which the first case pins at 8191.
    // Cases that need another queue, delay or block length change the returned copy.
    StatusInputs in;
    in.overhead = transfer::kBlockOverhead;
    in.turnDelay = 0;
    in.progress.fileSize = fileSize;
    in.progress.bytesSent = bytesSent;
    in.progress.lineRate = lineRate;
    return in;
}

// The texts name just the labels a case is about, each by pointer to member; labels not listed go
// unchecked. The progress value is checked in every case.
struct FigureCase {
    const char *name;
    StatusInputs in;
    std::vector<std::pair<Field, std::string>> texts;
    int progress;
};

void PrintTo(const FigureCase &c, std::ostream *os) { *os << c.name; }

class StatusFiguresTable : public ::testing::TestWithParam<FigureCase> {};

TEST_P(StatusFiguresTable, LabelsAndProgress)
{
    const FigureCase &c = GetParam();
    const StatusFigures f = computeStatusFigures(c.in);
    for (const auto &[field, expected] : c.texts)
        EXPECT_EQ(f.*field, expected);
    EXPECT_EQ(f.progressValue, c.progress);
}

std::vector<FigureCase> figureCases()
{
    std::vector<FigureCase> cases;

    // A transfer that has not found its file: the window shows zeros.
    cases.push_back({"EmptyProgress", upload(0, 0),
        {{&StatusFigures::protocol, "Ascii"}, {&StatusFigures::blockCheck, "No check"},
         {&StatusFigures::fileName, ""}, {&StatusFigures::fileSize, "0"},
         {&StatusFigures::blockSize, "8191"}, {&StatusFigures::totalBlocks, "0"},
         {&StatusFigures::bytesTransferred, "0"}, {&StatusFigures::bytesRemaining, "0"},
         {&StatusFigures::blocksTransferred, "0"}, {&StatusFigures::blocksRemaining, "0"},
         {&StatusFigures::blockErrors, "0"}, {&StatusFigures::totalErrors, "0"},
         {&StatusFigures::estimatedTime, "  0:00"}, {&StatusFigures::elapsedTime, "  0:00"},
         {&StatusFigures::remainingTime, "  0:00"}, {&StatusFigures::throughput, "    0 CPS"},
         {&StatusFigures::efficiency, "  0%"}, {&StatusFigures::kermitWindows, "0"},
         {&StatusFigures::statusMsg, "OK"}},
        0});

    // 10000 bytes at 115200: rate 11404 characters/s, so under a second.
    {
        // The two block figures round differently. 10000 div 8191 gives 1 total block, while the
        // blocks remaining are rounded up to 2, so the remaining count can exceed the total. The
        // time is 10000 div 11404 = 0 seconds.
        StatusInputs in = upload(10000, 0);
        in.progress.fileName = "C:\\FW\\V21.HEX";
        cases.push_back({"TenThousandAt115200", in,
            {{&StatusFigures::fileName, "V21.HEX"}, {&StatusFigures::fileSize, "10000"},
             {&StatusFigures::totalBlocks, "1"}, {&StatusFigures::blocksRemaining, "2"},
             {&StatusFigures::estimatedTime, "  0:00"}, {&StatusFigures::remainingTime, "  0:00"}},
            0});
    }
    // The same at 19200: rate 1900, 10000 div 1900 = 5.
    cases.push_back({"TenThousandAt19200", upload(10000, 0, kRate19200),
        {{&StatusFigures::estimatedTime, "  0:05"}, {&StatusFigures::remainingTime, "  0:05"}},
        0});

    // What waits in the queue does not count, less the overhead of each
    // whole block in it.
    {
        // The queue holds one whole block, so 8191 - 20 = 8171 characters are taken off: 8191 -
        // 8171 = 20 transferred, and 10000 - 20 = 9980 remaining.
        StatusInputs in = upload(10000, 8191);
        in.transmitQueueCount = 8191;
        cases.push_back({"FullBlockStillQueued", in,
            {{&StatusFigures::bytesTransferred, "20"}, {&StatusFigures::bytesRemaining, "9980"},
             {&StatusFigures::blocksTransferred, "0"}, {&StatusFigures::blocksRemaining, "2"}},
            0});
    }
    {
        // Two whole blocks take the overhead off twice: 16382 - 40 = 16342 still waiting, which
        // leaves 40 as transferred.
        StatusInputs in = upload(20000, 16382);
        in.transmitQueueCount = 16382;
        cases.push_back({"TwoBlocksStillQueued", in,
            {{&StatusFigures::bytesTransferred, "40"}, {&StatusFigures::bytesRemaining, "19960"}}, 0});
    }
    {
        // Below one block it does not count either: 8190 characters are over
        // four seconds of line time at 19200.
        StatusInputs in = upload(10000, 8191);
        // One character short of a block, so no overhead is deducted and all 8190 count as
        // waiting: 8191 - 8190 = 1. With one character more in the queue the figure would be 20,
        // as above.
        in.transmitQueueCount = 8190;
        cases.push_back({"QueueBelowBlockLength", in,
            {{&StatusFigures::bytesTransferred, "1"}, {&StatusFigures::bytesRemaining, "9999"},
             {&StatusFigures::blocksTransferred, "0"}, {&StatusFigures::blocksRemaining, "2"}},
            0});
    }
    {
        // The line's lead in the device: 60 ms at 115200.
        StatusInputs in = upload(20000, 16382);
        // 11520 characters/s for 60 ms is 691. Then 16382 - 691 = 15691, which is one whole block,
        // and 15691 of 20000 is 78.5 %, just below the half, so 78.
        in.transmitQueueCount = 691;
        cases.push_back({"LeadStillOnItsWay", in,
            {{&StatusFigures::bytesTransferred, "15691"}, {&StatusFigures::bytesRemaining, "4309"},
             {&StatusFigures::blocksTransferred, "1"}, {&StatusFigures::blocksRemaining, "1"}},
            78});
    }
    {
        StatusInputs in = upload(10000, 100);
        // More is waiting than was sent: 100 - 8171 would be negative and is held at 0, so the
        // bytes remaining do not exceed the file size.
        in.transmitQueueCount = 8191;
        cases.push_back({"CountedNotAboveZero", in,
            {{&StatusFigures::bytesTransferred, "0"}, {&StatusFigures::bytesRemaining, "10000"}}, 0});
    }

    // Progress rounds a half to the even neighbour.
    cases.push_back({"HalfDownToEven", upload(8, 1), {}, 12});      // 12.5
    cases.push_back({"HalfUpToEven", upload(200, 27), {}, 14});     // 13.5
    cases.push_back({"HalfToZero", upload(200, 1), {}, 0});         // 0.5
    cases.push_back({"Complete", upload(10000, 10000), {{&StatusFigures::bytesRemaining, "0"}}, 100});
    // More sent than the file holds: R stays at 0, the bar value goes beyond 100.
    cases.push_back({"SentBeyondSize", upload(100, 250), {{&StatusFigures::bytesRemaining, "0"}}, 250});

    // 18940 bytes in 182 ticks (10 s): 1894 characters/s.
    {
        // 1894 of 11520 is 16.4 %, shown as 16, and 18940 of 100000 is 18.94 %, shown as 19. Ticks
        // run at about 18.2 a second.
        StatusInputs in = upload(100000, 18940);
        in.progress.elapsedTicks = 182;
        cases.push_back({"Throughput", in,
            {{&StatusFigures::throughput, " 1894 CPS"}, {&StatusFigures::efficiency, " 16%"},
             {&StatusFigures::elapsedTime, "  0:10"}},
            19});
    }
    // The line rate was taken at 19200 in an earlier transfer; the line now runs faster.
    {
        // 11500 of 1920 is 598.96 %, shown as 599: the efficiency is not capped at 100. The
        // progress is 57.5 and goes to the even 58.
        StatusInputs in = upload(200000, 115000, kRate19200);
        in.progress.elapsedTicks = 182;
        cases.push_back({"EfficiencyAbove100", in,
            {{&StatusFigures::throughput, "11500 CPS"}, {&StatusFigures::efficiency, "599%"}}, 58});
    }
    {
        StatusInputs in = upload(100000, 5000, 0);
        // Without a line rate the estimates fall to zero, but the elapsed time and the progress do
        // not depend on it and go on.
        in.progress.elapsedTicks = 1184; // 65 s
        cases.push_back({"NoLineRate", in,
            {{&StatusFigures::efficiency, "  0%"}, {&StatusFigures::estimatedTime, "  0:00"},
             {&StatusFigures::remainingTime, "  0:00"}, {&StatusFigures::elapsedTime, "  1:05"}},
            5});
    }
    {
        StatusInputs in = upload(10000, 500);
        // Scaling up this tick count in 32 bits would overflow, so the conversion has to be done
        // wider. The minutes outgrow their three places and are written in full.
        in.progress.elapsedTicks = std::numeric_limits<int32_t>::max();
        cases.push_back({"ElapsedNearWrap", in, {{&StatusFigures::elapsedTime, "1965855:41"}}, 5});
    }

    // Divisors of 0 give 0, never a fault.
    {
        // With no block length the queue cannot be split into blocks, so all 100 characters are
        // taken off: 5000 - 100 = 4900, which is 49 % of the file.
        StatusInputs in = upload(10000, 5000, 0);
        in.progress.blockLength = 0;
        in.overhead = 0;
        in.transmitQueueCount = 100;
        cases.push_back({"NoBlockLength", in,
            {{&StatusFigures::blockSize, "0"}, {&StatusFigures::totalBlocks, "0"},
             {&StatusFigures::blocksTransferred, "0"}, {&StatusFigures::blocksRemaining, "0"},
             {&StatusFigures::bytesTransferred, "4900"}, {&StatusFigures::estimatedTime, "  0:00"}},
            49});
    }
    // A turn delay so long that no block gets through in a second.
    {
        StatusInputs in = upload(10000, 0, 65535);
        // The line rate is not 0 here, but the estimated rate comes down to 0, so the division for
        // the time needs its guard on the estimate and not just on the line rate.
        in.turnDelay = 1000000;
        cases.push_back({"HugeTurnDelay", in, {{&StatusFigures::estimatedTime, "  0:00"}}, 0});
    }
    {
        // 1152 characters of turn-around per block: 87 % of 11520 is 10022/s.
        StatusInputs in = upload(1000000, 0, kRate115200);
        // The delay is in milliseconds: 100 ms at 11520 characters/s is 1152 characters. 1000000
        // div 10022 is 99 seconds, hence 1:39.
        in.turnDelay = 100;
        cases.push_back({"TurnDelay", in, {{&StatusFigures::estimatedTime, "  1:39"}}, 0});
    }

    // Negative figures keep their sign.
    cases.push_back({"NegativeSent", upload(100, -3),
        {{&StatusFigures::bytesTransferred, "-3"}, {&StatusFigures::bytesRemaining, "103"},
         {&StatusFigures::blocksTransferred, "0"}},
        -3});
    // Division cuts towards zero: -20000 / 8191 gives -2 blocks and -20000 / 1900 gives -10
    // seconds. The sign is shown even though the minutes are 0. The bytes remaining stop at 0.
    cases.push_back({"NegativeSize", upload(-20000, 0, kRate19200),
        {{&StatusFigures::fileSize, "-20000"}, {&StatusFigures::totalBlocks, "-2"},
         {&StatusFigures::bytesRemaining, "0"}, {&StatusFigures::estimatedTime, " -0:10"}},
        0});

    // Status texts: the cancel and the end are shown.
    {
        StatusInputs in = upload(0, 0);
        in.progress.state = TransferState::CancelRequested;
        cases.push_back({"StatusCancel", in, {{&StatusFigures::statusMsg, "Cancel requested"}}, 0});
        // The case above holds its own copy of the inputs, so changing the state here does not
        // reach back into it.
        in.progress.state = TransferState::AtEndOfFile;
        cases.push_back({"StatusEnd", in, {{&StatusFigures::statusMsg, "At end of file"}}, 0});
    }
    return cases;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StatusFiguresTable, ::testing::ValuesIn(figureCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StatusFigures, TimeFormat)
{
    // Minutes are padded to three places and do not turn into hours: 3600 seconds are 60:00. The
    // sign goes before the minutes alone. The smallest int64_t has no positive counterpart, so the
    // formatting cannot simply negate its argument.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "  0:00"}, {9, "  0:09"}, {65, "  1:05"}, {599, "  9:59"}, {3600, " 60:00"},
        {59999, "999:59"}, {600000, "10000:00"}, {-65, " -1:05"},
        {std::numeric_limits<int64_t>::min(), "-153722867280912930:08"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(formatTime(seconds), text) << seconds;
}

TEST(StatusFigures, EstimateRateOfTheUploadLine)
{
    TransferProgress p;
    // With an overhead of 20 and no turn delay, 99 whole per cent of the line rate remain, cut to
    // an integer: 11520 * 99 / 100 = 11404.8 gives 11404. A line rate of 0 gives 0.
    for (const auto &[lineRate, rate] : std::vector<std::pair<uint16_t, int64_t>>{
             {11520, 11404}, {5760, 5702}, {3840, 3801}, {1920, 1900}, {0, 0}}) {
        p.lineRate = lineRate;
        EXPECT_EQ(estimateRate(p, 20, 0), rate) << lineRate;
    }
}

// Library calls such as std::nearbyint follow the current rounding mode and would turn 12.5 into
// 13 under FE_UPWARD. The result here has to be the same in all four modes.
TEST(StatusFigures, RoundHalfToEvenWhateverTheRoundingMode)
{
    const std::vector<std::pair<double, double>> cases = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {12.5, 12}, {13.5, 14}, {12.4999, 12}, {12.5001, 13},
        {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {99.5, 100},
    };
    // The rounding mode belongs to the thread and outlives the test, so it is put back at the end.
    // The checks in between are EXPECTs, which do not return early and skip that.
    const int saved = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const auto &[value, rounded] : cases)
            EXPECT_EQ(roundHalfToEven(value), rounded) << value << " mode " << mode;
    }
    std::fesetround(saved);
}

TEST(StatusFigures, FileNamePart)
{
    // The name starts after the last separator, whichever of backslash, slash or colon it is, so
    // mixed paths work. A path that ends in a separator has an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"V21.HEX", "V21.HEX"}, {"C:\\FW\\V21.HEX", "V21.HEX"}, {"A:V21.HEX", "V21.HEX"},
        {"/home/user/fw/V21.HEX", "V21.HEX"}, {"FW/SUB\\V21.HEX", "V21.HEX"},
        {"FW\\", ""}, {"", ""},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(fileNamePart(path), name) << path;
}

} // namespace
} // namespace vf::test_status_figures
