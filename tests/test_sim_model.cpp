// The simulated modem's dialogue, driven by hand: characters in, characters
// out, time passed in explicitly; and the pace at which it reads its line.
#include "sim/modem_model.h"
#include "sim/uart_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_sim_model {

using namespace vf::sim;
using namespace std::string_literals;

namespace {

// Each reply carries its own CR LF on both sides, so two replies in a row, as after ATI3, have an
// empty line between them.
std::string framed(std::string_view text)
{
    return "\r\n" + std::string(text) + "\r\n";
}

Behaviour with(Kind kind)
{
    Behaviour b;
    b.kind = kind;
    return b;
}

// ---------------------------------------------------------------------------
// Command/reply pairs, one dialogue per row.

struct Step {
    // Passed to the model in a single feed() call, which may hold part of a command or more than
    // one line.
    std::string in;
    // The complete return value of that call, echo included; an empty string demands silence.
    std::string out;
};

struct DialogueCase {
    const char *name;
    Behaviour behaviour;
    std::vector<Step> steps;
    // Checked once, after the last step, to catch a reply that is right while the state behind it
    // is not.
    Mode endMode;
};
void PrintTo(const DialogueCase &c, std::ostream *os) { *os << c.name; }

// These must stay above kDialogues: globals in one file are initialised in order of definition,
// and the table's rows copy them while it is being built.
Behaviour healthy = {};
Behaviour noEcho = [] { Behaviour b; b.echo = false; return b; }();
Behaviour gbootError = [] { Behaviour b; b.gboot5Reply = Gboot5Reply::Error; return b; }();
Behaviour gbootSilent = [] { Behaviour b; b.gboot5Reply = Gboot5Reply::Silence; return b; }();
Behaviour loader = with(Kind::BootLoader);
Behaviour loaderCorrupt = [] { Behaviour b = with(Kind::BootLoader); b.atgmReply = AtgmReply::Corrupt; return b; }();
Behaviour loaderMute = [] { Behaviour b = with(Kind::BootLoader); b.atgmReply = AtgmReply::Silence; return b; }();
Behaviour progError = [] { Behaviour b = with(Kind::BootLoader); b.progHexReply = ProgHexReply::Error; return b; }();
Behaviour progSilent = [] { Behaviour b = with(Kind::BootLoader); b.progHexReply = ProgHexReply::Silence; return b; }();

// Must equal the identification a default Behaviour carries, since no row sets one.
const std::string kIdent = "Tarrowline Vintrelle 33.6 v2.14";

// Echo goes out character by character, and the reply is produced at the CR. That is why "at\r\n"
// gives the echo, then OK, then the echoed line feed. Once ATGBOOT5 has led into the loader there
// is no echo, and a line the loader does not act on, such as ATI3, gets the prompt again. ATGM
// restarts into command mode, where the echo returns.
const DialogueCase kDialogues[] = {
    {"HealthyProbe", healthy,
     {{"AT\r", "AT\r" + framed("OK")},
      {"ATI3\r", "ATI3\r" + framed(kIdent) + framed("OK")}},
     Mode::Command},
    {"CommandSplitOverReads", healthy,
     {{"A", "A"}, {"T", "T"}, {"\r", "\r" + framed("OK")}},
     Mode::Command},
    {"LowerCaseAndLineFeed", healthy,
     {{"at\r\n", "at\r" + framed("OK") + "\n"}},
     Mode::Command},
    {"NoEcho", noEcho,
     {{"AT\r", framed("OK")}, {"ATGBOOT5\r", framed("Boot>")}},
     Mode::BootLoader},
    {"TextThatIsNoCommandIsIgnored", healthy,
     {{"hello\r", "hello\r"}, {"\r", "\r"}},
     Mode::Command},
    {"OtherAtCommandsAndGmAnswerOk", healthy,
     {{"ATZ\r", "ATZ\r" + framed("OK")}, {"ATGM\r", "ATGM\r" + framed("OK")}},
     Mode::Command},
    {"Gboot5EntersLoaderWhichStopsEchoing", healthy,
     {{"ATGBOOT5\r", "ATGBOOT5\r" + framed("Boot>")},
      {"ATI3\r", framed("Boot>")},
      {"AT{A}\r", framed("Prog HEX")}},
     Mode::Firmware},
    {"Gboot5Refused", gbootError,
     {{"ATGBOOT5\r", "ATGBOOT5\r" + framed("ERROR")}, {"AT\r", "AT\r" + framed("OK")}},
     Mode::Command},
    {"Gboot5Unanswered", gbootSilent,
     {{"ATGBOOT5\r", "ATGBOOT5\r"}},
     Mode::Command},
    {"LoaderProbeCodeStarts", loader,
     {{"AT\r", framed("Boot>")},
      {"ATGM\r", framed("Starting Modem Code")},
      {"ATI3\r", "ATI3\r" + framed(kIdent) + framed("OK")}},
     Mode::Command},
    {"LoaderProbeCodeCorrupt", loaderCorrupt,
     {{"AT\r", framed("Boot>")}, {"ATGM\r", framed("Corrupt")}, {"ATI3\r", framed("Boot>")}},
     Mode::BootLoader},
    {"LoaderIgnoresRestart", loaderMute,
     {{"ATGM\r", ""}, {"AT\r", framed("Boot>")}},
     Mode::BootLoader},
    {"ProgHexRefused", progError,
     {{"AT{A}\r", framed("ERROR")}},
     Mode::BootLoader},
    {"ProgHexUnanswered", progSilent,
     {{"AT{A}\r", ""}},
     Mode::BootLoader},
    {"ForeignModem", with(Kind::Foreign),
     {{"AT\r", "AT\r" + framed("OK")},
      {"ATI3\r", "ATI3\r" + framed("Acme 56K") + framed("OK")},
      {"ATGBOOT5\r", "ATGBOOT5\r" + framed("ERROR")}},
     Mode::Command},
    {"SilentDevice", with(Kind::Silent),
     {{"AT\r", ""}, {"ATI3\r", ""}, {"ATGBOOT5\r", ""}},
     Mode::Command},
};

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, RepliesAsTheModemDoes)
{
    const DialogueCase &c = GetParam();
    ModemModel m(c.behaviour);
    std::string allIn, allOut;
    for (const Step &s : c.steps) {
        // The time stays 0 because no row depends on the clock. The message reads allIn before
        // this step is added, so it gives the offset at which the failing input began.
        EXPECT_EQ(m.feed(s.in, 0), s.out) << "after " << allIn.size() << " bytes, input " << s.in;
        allIn += s.in;
        allOut += s.out;
    }
    EXPECT_EQ(m.mode(), c.endMode);
    // Both logs run over the model's whole life and are not cleared between feeds or by a change
    // of mode.
    EXPECT_EQ(m.received(), allIn);
    EXPECT_EQ(m.sent(), allOut);
}

// GoogleTest accepts only letters, digits and underscores in these generated names, and they must
// be unique within the suite, so a new row's name has to follow that.
INSTANTIATE_TEST_SUITE_P(Model, Dialogue, ::testing::ValuesIn(kDialogues),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The verdict rules, with a hand-driven clock. The loader enters firmware
// mode at t = 1000.

struct VerdictCase {
    const char *name;
    Verdict verdict;
    // With a value, the transfer ends as soon as that many bytes have arrived. With nullopt there
    // is no length to reach, so the end comes from idle time alone.
    std::optional<std::string> expected;
    std::string firmware;   // fed in one piece at t = 1100 (nothing if empty)
    std::string atOnce;     // answer to that feed
    // Absolute time, 1500 ms after the latest byte: 1100 + 1500 = 2600. If no byte came, it runs
    // from the entry into firmware mode: 1000 + 1500 = 2500.
    int64_t idleVerdictAt;  // when poll() gives the verdict (-1: it came at once)
    std::string atIdle;     // answer of that poll
};
void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

// The s suffix keeps the full 26 bytes; built from a plain literal, the string would end at the
// first NUL. The control characters show that the firmware stage takes bytes as they are.
const std::string kFile = "S00600004844521B\r\n:10\x1a\0\x00z\n"s;

// Completion goes by count, not content: the row with X in front has the full length, so it is
// judged at once and fails. A forced verdict changes the text but not the moment, as the exact
// file with NoRxTimeout shows.
const VerdictCase kVerdicts[] = {
    {"AutoWithoutExpectationSucceedsOnAnyBytes", Verdict::Auto, std::nullopt, kFile, "", 2600,
     framed("Program was successful")},
    {"AutoWithoutBytesTimesOut", Verdict::Auto, std::nullopt, "", "", 2500,
     framed("No RX data timeout")},
    {"AutoExactFileAnswersAsSoonAsComplete", Verdict::Auto, kFile, kFile,
     framed("Program was successful"), -1, ""},
    {"AutoWrongByteAnswersAsSoonAsComplete", Verdict::Auto, kFile, "X" + kFile.substr(1),
     framed("No RX data timeout"), -1, ""},
    {"AutoShortFileTimesOut", Verdict::Auto, kFile, kFile.substr(0, 5), "", 2600,
     framed("No RX data timeout")},
    {"ForcedSuccessWithoutBytes", Verdict::Success, std::nullopt, "", "", 2500,
     framed("Program was successful")},
    {"ForcedTimeoutOnExactFile", Verdict::NoRxTimeout, kFile, kFile, framed("No RX data timeout"),
     -1, ""},
    {"NoVerdictAtAll", Verdict::None, std::nullopt, kFile, "", 2600, ""},
};

class VerdictRule : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictRule, ComesWhenTheFirmwareStops)
{
    const VerdictCase &c = GetParam();
    Behaviour b = with(Kind::BootLoader);
    b.verdict = c.verdict;
    b.expectedFirmware = c.expected;
    ModemModel m(b);
    // Time 1000 starts the idle clock. The asserts stop the test here because the later checks
    // mean nothing outside firmware mode.
    ASSERT_EQ(m.feed("AT{A}\r", 1000), framed("Prog HEX"));
    ASSERT_EQ(m.mode(), Mode::Firmware);

    if (!c.firmware.empty()) {
        EXPECT_EQ(m.feed(c.firmware, 1100), c.atOnce);
    }
    // Rows with -1 skip this block, since their verdict has already ended the transfer and no
    // deadline is left to poll.
    if (c.idleVerdictAt >= 0) {
        EXPECT_EQ(m.nextDeadlineMs(), c.idleVerdictAt);
        EXPECT_EQ(m.poll(c.idleVerdictAt - 1), "") << "one millisecond early";
        EXPECT_EQ(m.mode(), Mode::Firmware);
        EXPECT_EQ(m.poll(c.idleVerdictAt), c.atIdle);
    }
    // Holds for Verdict::None too: the transfer ends and counts as a flash, and only the text is
    // missing.
    EXPECT_EQ(m.mode(), Mode::BootLoader);
    EXPECT_EQ(m.flashCount(), 1);
    EXPECT_EQ(m.nextDeadlineMs(), std::nullopt);
    // The bytes stay readable after the transfer has ended.
    EXPECT_EQ(m.firmware(), c.firmware);
    EXPECT_EQ(m.poll(100000), "") << "one verdict per transfer";
}

INSTANTIATE_TEST_SUITE_P(Model, VerdictRule, ::testing::ValuesIn(kVerdicts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ModelFirmware, EveryByteCountsAsDataAndRestartsTheIdleClock)
{
    ModemModel m(with(Kind::BootLoader));
    m.feed("AT{A}\r", 0);
    // Command text, CR, NUL and Ctrl-Z inside firmware are data: no echo, no
    // reply, no command recorded.
    const std::string part1 = "AT\rATGM\r"s;
    // Begins with a NUL, so without the s suffix this would be an empty string.
    const std::string part2 = "\0\x1a\r\n"s;
    EXPECT_EQ(m.feed(part1, 1000), "");
    EXPECT_EQ(m.poll(2499), "");
    // Arrives 1 ms before the deadline of 1000 + 1500 = 2500 and moves it to 2499 + 1500 = 3999.
    EXPECT_EQ(m.feed(part2, 2499), "");
    EXPECT_EQ(m.poll(3998), "") << "idle time counts from the latest byte";
    EXPECT_EQ(m.poll(3999), framed("Program was successful"));

    EXPECT_EQ(m.firmware(), part1 + part2);
    EXPECT_EQ(m.commands(), std::vector<std::string>{"AT{A}"});
    // One record per feed() call, not per byte. The second starts at offset 8, the length of
    // part1, and counts 4 bytes.
    ASSERT_EQ(m.firmwareArrivals().size(), 2u);
    EXPECT_EQ(m.firmwareArrivals()[1].atMs, 2499);
    EXPECT_EQ(m.firmwareArrivals()[1].offset, part1.size());
    EXPECT_EQ(m.firmwareArrivals()[1].count, part2.size());
}

TEST(ModelFirmware, BytesAfterTheExpectedFileGoBackToTheLoader)
{
    Behaviour b = with(Kind::BootLoader);
    b.expectedFirmware = "ABC";
    ModemModel m(b);
    m.feed("AT{A}\r", 0);
    // One call crosses two modes. C completes the three expected bytes and brings the verdict; the
    // remaining ATGM and CR are then read as a loader command, so both replies come back joined in
    // that order.
    EXPECT_EQ(m.feed("ABCATGM\r", 10), framed("Program was successful") + framed("Starting Modem Code"));
    EXPECT_EQ(m.firmware(), "ABC");
    EXPECT_EQ(m.mode(), Mode::Command);
}

// ---------------------------------------------------------------------------
// The restart after a verdict answers by finalAtgmReply, the restart of a
// probe by atgmReply.

struct RestartCase {
    const char *name;
    AtgmReply finalReply;
    std::string reply;
    Mode after;
};
void PrintTo(const RestartCase &c, std::ostream *os) { *os << c.name; }

// Starting and Ok both leave the loader for command mode; Corrupt and Silence stay in it.
const RestartCase kRestarts[] = {
    {"Starting", AtgmReply::Starting, framed("Starting Modem Code"), Mode::Command},
    {"Ok", AtgmReply::Ok, framed("OK"), Mode::Command},
    {"Corrupt", AtgmReply::Corrupt, framed("Corrupt"), Mode::BootLoader},
    {"Silence", AtgmReply::Silence, "", Mode::BootLoader},
};

class FinalRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(FinalRestart, FollowsAFullFlashRun)
{
    const RestartCase &c = GetParam();
    Behaviour b;
    // Differs from the final reply in the other rows, so taking the wrong field would show there.
    b.atgmReply = AtgmReply::Corrupt; // a probe would have been told "Corrupt"
    b.finalAtgmReply = c.finalReply;
    b.expectedFirmware = kFile;
    ModemModel m(b);

    std::string answers;
    answers += m.feed("ATGBOOT5\r", 0);
    answers += m.feed("AT{A}\r", 100);
    // Pieces of 7 bytes make four feeds, at 200, 207, 214 and 221 ms; substr() cuts the last one
    // to 5 bytes. The verdict has to come exactly once, with the last piece.
    for (size_t i = 0; i < kFile.size(); i += 7)
        answers += m.feed(kFile.substr(i, 7), 200 + static_cast<int64_t>(i));
    answers += m.feed("ATGM\r", 2000);

    // Only ATGBOOT5 is echoed, because it is the one command sent before the loader takes over.
    EXPECT_EQ(answers, "ATGBOOT5\r" + framed("Boot>") + framed("Prog HEX")
                           + framed("Program was successful") + c.reply);
    EXPECT_EQ(m.mode(), c.after);
    EXPECT_EQ(m.firmware(), kFile);
    // Firmware bytes are absent here although they contain line ends, while received() below
    // includes them.
    EXPECT_EQ(m.commands(), (std::vector<std::string>{"ATGBOOT5", "AT{A}", "ATGM"}));
    EXPECT_EQ(m.received(), "ATGBOOT5\rAT{A}\r" + kFile + "ATGM\r");
}

INSTANTIATE_TEST_SUITE_P(Model, FinalRestart, ::testing::ValuesIn(kRestarts),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// After the restart that ends a flash: the new code's identification, or a
// code that hangs or falls back into the loader; only a successful flash
// brings new code.

struct AfterRestartCase {
    const char *name;
    Verdict verdict;
    AfterRestart after;
    // What the modem says to each line after the restart, in order.
    std::vector<Step> steps;
};
void PrintTo(const AfterRestartCase &c, std::ostream *os) { *os << c.name; }

const std::string kNewIdent = "Tarrowline Vintrelle 33.6 v2.20";

// In the failed flash the row asks for Silent, yet the old identification still answers, which
// shows that afterRestart is ignored unless the verdict was a success. A hanging code does not
// even echo. After a fall back into the loader, the new name appears once a further ATGM has
// started the code.
const AfterRestartCase kAfterRestarts[] = {
    {"NewCodeRuns", Verdict::Auto, AfterRestart::Runs,
     {{"AT\r", "AT\r" + framed("OK")}, {"ATI3\r", "ATI3\r" + framed(kNewIdent) + framed("OK")}}},
    {"FailedFlashKeepsTheOldName", Verdict::NoRxTimeout, AfterRestart::Silent,
     {{"ATI3\r", "ATI3\r" + framed(kIdent) + framed("OK")}}},
    {"NewCodeHangs", Verdict::Auto, AfterRestart::Silent, {{"AT\r", ""}, {"ATI3\r", ""}, {"ATGBOOT5\r", ""}}},
    {"NewCodeFallsBackIntoTheLoader", Verdict::Auto, AfterRestart::BootLoader,
     {{"AT\r", framed("Boot>")},
      {"ATGM\r", framed("Starting Modem Code")}, // a probe's restart, answered as atgmReply says
      {"ATI3\r", "ATI3\r" + framed(kNewIdent) + framed("OK")}}},
};

class AfterRestartRule : public ::testing::TestWithParam<AfterRestartCase> {};

TEST_P(AfterRestartRule, OnlyASuccessfulFlashBringsNewCode)
{
    const AfterRestartCase &c = GetParam();
    Behaviour b;
    b.verdict = c.verdict;
    b.afterRestart = c.after;
    b.identificationAfter = kNewIdent;
    b.expectedFirmware = kFile;
    ModemModel m(b);
    m.feed("ATGBOOT5\r", 0);
    m.feed("AT{A}\r", 100);
    // Feeding the full expected length brings the verdict in this call, so the ATGM that follows
    // counts as the final restart and not as a probe's.
    m.feed(kFile, 200);
    // The same answer is required in each row: what the code does afterwards shows only in the
    // later steps.
    ASSERT_EQ(m.feed("ATGM\r", 2000), framed("Starting Modem Code"));

    for (const Step &step : c.steps)
        EXPECT_EQ(m.feed(step.in, 3000), step.out) << step.in;
}

INSTANTIATE_TEST_SUITE_P(Model, AfterRestartRule, ::testing::ValuesIn(kAfterRestarts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ModelBehaviour, ChangingTheKindPowersUpAnotherDevice)
{
    ModemModel m;
    m.feed("ATGBOOT5\r", 0);
    ASSERT_EQ(m.mode(), Mode::BootLoader);

    Behaviour same = m.behaviour();
    same.echo = false;
    // Same kind, so the mode survives although echo has changed.
    m.setBehaviour(same);
    EXPECT_EQ(m.mode(), Mode::BootLoader) << "a setting is no new device";

    m.feed("AT", 0); // half a line, dropped with the old device
    m.setBehaviour(with(Kind::Foreign));
    EXPECT_EQ(m.mode(), Mode::Command);
    // A bare CR gets its echo and nothing more. Had the AT survived the change of device, this
    // would have completed it and brought an OK.
    EXPECT_EQ(m.feed("\r", 0), "\r");
    m.setBehaviour(with(Kind::BootLoader));
    EXPECT_EQ(m.mode(), Mode::BootLoader);
}

// ---------------------------------------------------------------------------
// Reading like a UART (19200 bit/s: 1920 characters a second, 9.6 a period).

TEST(UartPace, IdleTimeBuildsNoCreditForABurstWrittenLater)
{
    UartPace pace(1920);
    pace.look(0, 0.0);
    pace.look(0, 1.0);    // a second of nothing in the pty
    pace.look(1920, 1.0); // then a whole second's worth at once
    EXPECT_EQ(pace.allowance(1.0), 0u);
    // 5 ms at 1920 characters a second is 9.6, and only whole characters count. Asking does not
    // use up the allowance: the 192 below is still the full 100 ms since the look at 1.0.
    EXPECT_EQ(pace.allowance(1.005), 9u);
    EXPECT_EQ(pace.allowance(1.1), 192u);
}

TEST(UartPace, ALateLookCatchesUpOnWhatWasSeenWaitingUpTo100Ms)
{
    UartPace pace(1920);
    pace.look(1920, 0.0);
    EXPECT_EQ(pace.allowance(0.05), 96u);
    // Half a second would be 960 characters, and all 1920 are waiting; the cap brings it down to
    // 0.1 * 1920 = 192.
    EXPECT_EQ(pace.allowance(0.5), 192u) << "no more than 100 ms of line time";
}

TEST(UartPace, WhatArrivedSinceTheLastLookCountsFromTheNextOne)
{
    UartPace pace(1920);
    pace.look(10, 0.0);
    // The elapsed time alone would allow 192.
    EXPECT_EQ(pace.allowance(0.1), 10u) << "only what was seen";
    // Arguments are the characters read, the number allowed and the time. Line time starts again
    // from here, so the 500 seen next get 0 now and 9 after 5 ms.
    pace.took(10, 10, 0.1);
    pace.look(500, 0.1);
    EXPECT_EQ(pace.allowance(0.1), 0u);
    EXPECT_EQ(pace.allowance(0.105), 9u);
}

TEST(UartPace, ReadsComeEveryPeriodOrWhenAShortCommandIsThrough)
{
    UartPace pace(1920);
    EXPECT_FALSE(pace.nextRead().has_value()) << "nothing waits: the pty's readiness wakes the reader";
    pace.look(500, 2.0);
    ASSERT_TRUE(pace.nextRead().has_value());
    // Nine is the whole part of the 9.6 characters in a period, so the read is due when the ninth
    // is through, about 4.7 ms after the look.
    EXPECT_NEAR(*pace.nextRead(), 2.0 + 9 / 1920.0, 1e-9);
    UartPace fast(11520);
    fast.look(3, 0.0); // "AT" and a carriage return
    ASSERT_TRUE(fast.nextRead().has_value());
    // A period at this rate holds 57 whole characters, but just 3 wait, so the read is due after 3
    // / 11520 s, about 0.26 ms, and a short command is not delayed to the period's end.
    EXPECT_NEAR(*fast.nextRead(), 3 / 11520.0, 1e-9);
}

TEST(UartPace, AShortReadForgetsWhatWasSeenAndAStallStopsTheWire)
{
    UartPace pace(1920);
    pace.look(100, 0.0);
    ASSERT_EQ(pace.allowance(0.05), 96u);
    // 40 read where 96 were allowed means the pty ran empty. The other 60 of the 100 seen are
    // dropped; otherwise they would still be allowed at 0.2 and nextRead() would name a time for
    // them.
    pace.took(40, 96, 0.05); // the pty was flushed meanwhile
    EXPECT_EQ(pace.allowance(0.2), 0u);
    EXPECT_FALSE(pace.nextRead().has_value());

    pace.look(1000, 1.0);
    // The half second since the look earns nothing, though 1000 characters wait. Counting starts
    // at 1.5, so 5 ms later 9 may be read.
    pace.hold(1.5); // CTS held low for half a second
    EXPECT_EQ(pace.allowance(1.5), 0u);
    EXPECT_EQ(pace.allowance(1.505), 9u);
}

} // namespace

} // namespace test_sim_model
