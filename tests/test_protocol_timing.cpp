// Every pause and time limit of the modem dialogue and the upload, one row
// each: the real controller, line and transfer against the simulator's modem
// model in this process (test::ModelDriver), all on one virtual clock. The
// far end stamps what it receives and sends with the clock the program waits
// on, so each check compares stamps: exact, and the same on any machine at
// any load.
//
// The protocol's limits count 55 ms ticks of the millisecond counter: a
// limit of T ticks is reached once the tick count exceeds the start's by T,
// so it lasts (T + 1) * 55 ms from the first millisecond of a tick and
// T * 55 + 1 ms from its last. The rows that depend on it start their wait at
// a chosen millisecond of a tick: a rehearsal run finds where the wait
// starts, and the real run's clock starts that much later. Up to the first
// wait that ends by its limit, the program does the same from any start, so
// the whole run moves with the start.
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

#include "modem/dispatch_log.h"
#include "upload/protocol_view.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace vf::test_protocol_timing {
namespace {

constexpr int64_t kTickMs = 55;
// Where a run's clock starts before it is moved to a tick's phase.
constexpr int64_t kBaseStartMs = 100'000;
// Longer than any run needs (discovery, a flash, a 60 s upload limit).
constexpr int64_t kLongestRunMs = 10 * 60 * 1000;
// A modem answers this long after a command's carriage return unless a row
// places the answer itself.
constexpr int64_t kAnswerMs = 10;

// ------------------------------------------------------------------ stamps

// What a stamp names: the far end's events (test::FarEndEvent), a line of
// the event log, a status report of the transfer, a moment the test marked.
enum class What { Open, Close, Command, Firmware, Held, Said, Arrived, Log, Status, Mark };

// The `occurrence`-th event of its kind with this text (from 1).
struct Stamp {
    What what;
    std::string text;
    int occurrence = 1;
};

Stamp opened(int port, int occurrence = 1) { return {What::Open, "COM" + std::to_string(port), occurrence}; }
Stamp closed(int port, int occurrence = 1) { return {What::Close, "COM" + std::to_string(port), occurrence}; }
Stamp wrote(const char *command, int occurrence = 1) { return {What::Command, command, occurrence}; }
// The modem's answer to a command (or its verdict) said, and readable at the line.
Stamp said(std::string_view cause, int occurrence = 1) { return {What::Said, std::string(cause), occurrence}; }
Stamp arrived(std::string_view cause, int occurrence = 1) { return {What::Arrived, std::string(cause), occurrence}; }
Stamp logged(const char *line) { return {What::Log, line, 1}; }
Stamp firmwareStarts() { return {What::Firmware, "", 1}; }
// The device takes the firmware but keeps it: the modem holds CTS low.
Stamp firmwareHeld() { return {What::Held, "", 1}; }
Stamp marked(const char *name) { return {What::Mark, name, 1}; }
constexpr std::string_view kVerdict = test::ModelDriver::kVerdict;

void PrintTo(const Stamp &s, std::ostream *os)
{
    static const char *const names[] = {"open", "close", "command", "firmware", "held",
                                        "said", "arrived", "log", "status", "mark"};
    *os << names[static_cast<int>(s.what)] << " \"" << s.text << "\" #" << s.occurrence;
}

std::string describe(const Stamp &s)
{
    std::ostringstream os;
    PrintTo(s, &os);
    return os.str();
}

class Book {
public:
    void add(What what, std::string text, int64_t ms) { entries_.push_back({what, std::move(text), ms}); }
    std::optional<int64_t> find(const Stamp &s) const
    {
        int seen = 0;
        for (const Entry &e : entries_) {
            if (e.what == s.what && e.text == s.text && ++seen == s.occurrence)
                return e.ms;
        }
        return std::nullopt;
    }
    std::vector<int64_t> all(What what, const std::string &text) const
    {
        std::vector<int64_t> stamps;
        for (const Entry &e : entries_) {
            if (e.what == what && e.text == text)
                stamps.push_back(e.ms);
        }
        return stamps;
    }

private:
    struct Entry {
        What what;
        std::string text;
        int64_t ms;
    };
    std::vector<Entry> entries_;
};

// ------------------------------------------------------------------ runs

// The far end and what the test does with it. COM1 holds the modem; COM2 to
// COM4 hold none, so their probes end at the refused open.
struct Scenario {
    sim::Behaviour modem;
    bool flash = false; // after discovery, FLASH! on COM1
    DriverCaps caps{};  // a device with line events that only a look finds
    // The modem holds CTS low once its firmware starts, until this moment
    // of the clock (for good without one).
    bool ctsLowInFirmware = false;
    std::optional<int64_t> ctsReleaseMs;
    // Answers placed by hand: cause, occurrence, ms after the modem says it.
    std::vector<std::tuple<std::string, int, int64_t>> answerDelays;
    // The dispatch log's blocked passes are copied when this command reaches
    // the modem (while the line is still open and its log still records).
    std::string copyLogAt;
};

// 512 bytes go to the device in one hand-over at 115200 bit/s (the line
// keeps 80 ms of line time, 921 characters, in the device), so a modem that
// holds CTS low holds the whole file and the drain is all there is to wait.
QByteArray firmware()
{
    return test::randomFirmware(512, 16);
}

class StatusStamps final : public StatusDisplay {
public:
    StatusStamps(Book &book, Clock &clock) : book_(book), clock_(clock) {}
    void updateDisplay(bool first, bool last) override
    {
        book_.add(What::Status, first ? "first" : last ? "last" : "", clock_.micros() / 1000);
    }

private:
    Book &book_;
    Clock &clock_;
};

// One run of the program (controller, line, transfer) against the model, on
// a virtual clock starting at `startMs`.
class TimedRun {
public:
    TimedRun(const Scenario &scenario, int64_t startMs)
        : scenario_(scenario), clock(startMs), status_(book, clock)
    {
        cwd.write("fw.hex", firmware());
        auto device = std::make_unique<test::ModelDriver>(clock);
        driver = device.get();
        driver->attach(1, scenario.modem);
        driver->setCaps(scenario.caps);
        driver->setAnswerDelay(kAnswerMs);
        for (const auto &[cause, occurrence, ms] : scenario.answerDelays)
            driver->setAnswerDelay(cause, occurrence, ms);
        if (scenario.ctsLowInFirmware)
            driver->holdFirmwareOutput(scenario.ctsReleaseMs);
        driver->onEvent = [this](const test::FarEndEvent &e) { noteFarEnd(e); };

        program = std::make_unique<test::Program>(clock, std::move(device));
        program->controller.setPortMap(test::ModelDriver::portMap());
        QObject::connect(&program->panel(), &ControlPanel::eventAppended,
                         [this](const QString &line) { book.add(What::Log, line.toStdString(), ms()); });
        program->transfer().setStatusDisplay(&status_);
    }

    // Discovery, then the flash if the scenario asks for one, each to the
    // sequence's rest; or until `enough` holds (looked at between the
    // program's handlers).
    void go(const std::function<bool()> &enough = {})
    {
        const auto stop = [&] { return enough && enough(); };
        test::Program &p = *program;
        p.controller.start();
        clock.runUntil([&] { return stop() || p.resting(); }, kLongestRunMs);
        if (!stop() && scenario_.flash) {
            ASSERT_EQ(p.runState(), RunState::Idle) << "discovery found no modem to flash";
            book.add(What::Mark, "FLASH!", ms());
            p.controller.flash();
            clock.runUntil([&] { return stop() || p.resting(); }, kLongestRunMs);
        }
        if (!stop()) {
            EXPECT_TRUE(p.resting()) << "the run did not come to rest";
        }
        EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join(" | ").toStdString();
    }

    // The stamp's moment; fails the test when it never happened.
    int64_t at(const Stamp &s) const
    {
        const std::optional<int64_t> t = book.find(s);
        if (!t) {
            ADD_FAILURE() << "never happened: " << describe(s);
        }
        return t.value_or(-1);
    }
    bool logged(const char *line) const { return program->log().contains(QString::fromLatin1(line)); }
    int64_t ms() const { return clock.micros() / 1000; }

private:
    void noteFarEnd(const test::FarEndEvent &e)
    {
        using K = test::FarEndEvent::Kind;
        static const std::pair<K, What> kinds[] = {
            {K::Open, What::Open},         {K::Close, What::Close}, {K::Command, What::Command},
            {K::Firmware, What::Firmware}, {K::Held, What::Held},   {K::Said, What::Said},
            {K::Arrived, What::Arrived}};
        for (const auto &[kind, what] : kinds) {
            if (e.kind == kind)
                book.add(what, e.text, e.atMs);
        }
        if (e.kind == K::Command && e.text == scenario_.copyLogAt && blockedPasses.empty()) {
            if (const DispatchLog *log = program->line().recorder().dispatchLog()) {
                log->forEach([this](const LogEntryView &entry) {
                    if (entry.type == logtype::kError)
                        blockedPasses.push_back(entry.time);
                });
            }
        }
    }

    const Scenario scenario_;

public:
    test::VirtualClock clock;
    test::ScopedTempCwd cwd;
    Book book;

private:
    StatusStamps status_; // before the program whose transfer reports to it

public:
    test::ModelDriver *driver = nullptr; // owned by the program's line
    std::unique_ptr<test::Program> program;
    // The dispatch log's "error" entries (a periodic pass that found a reply
    // wait running), ms since the open, as copied at scenario.copyLogAt.
    std::vector<uint32_t> blockedPasses;
};

// A rehearsal of `scenario` from the base start, until each stamp has
// happened; returns their moments.
std::vector<int64_t> rehearse(const Scenario &scenario, const std::vector<Stamp> &stamps)
{
    TimedRun run(scenario, kBaseStartMs);
    run.go([&] {
        for (const Stamp &s : stamps)
            if (!run.book.find(s))
                return false;
        return true;
    });
    std::vector<int64_t> moments;
    for (const Stamp &s : stamps)
        moments.push_back(run.at(s));
    return moments;
}

// How much later than the base the clock must start to put a stamp found at
// `atMs` in the rehearsal at `phase` ms into its tick.
int64_t shiftToPhase(int64_t atMs, int phase)
{
    return ((phase - atMs % kTickMs) % kTickMs + kTickMs) % kTickMs;
}

// A test's name from a row's: letters and digits, one '_' for each run of
// anything else.
std::string nameOf(const char *text)
{
    std::string name;
    for (const char *p = text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

// ------------------------------------------------------------------ scenarios

Scenario healthyModem()
{
    return Scenario{};
}

Scenario healthyModemFlashed()
{
    Scenario s;
    s.flash = true;
    return s;
}

// Found in its boot loader: the probe restarts its code; then flashed.
Scenario bootLoaderModem()
{
    Scenario s;
    s.modem.kind = sim::Kind::BootLoader;
    return s;
}

Scenario bootLoaderModemFlashed()
{
    Scenario s = bootLoaderModem();
    s.flash = true;
    return s;
}

Scenario silentPort()
{
    Scenario s;
    s.modem.kind = sim::Kind::Silent;
    return s;
}

// The boot loader's verdict is that the data did not come (a line the log
// shows when the verdict is taken).
Scenario flashNotAccepted()
{
    Scenario s = healthyModemFlashed();
    s.modem.verdict = sim::Verdict::NoRxTimeout;
    return s;
}

// CTS goes low with the first firmware byte; the boot loader itself waits
// longer than the utility for its data.
Scenario ctsLowDuringUpload()
{
    Scenario s = healthyModemFlashed();
    s.ctsLowInFirmware = true;
    s.modem.rxIdleMs = 5 * 60 * 1000;
    return s;
}

// The first answer comes 1010 ms after "AT": a reply wait that sees twenty
// periodic passes (off their 50 ms grid, so no pass falls on its end).
Scenario slowFirstAnswer()
{
    Scenario s;
    s.answerDelays = {{"AT", 1, 1010}};
    s.copyLogAt = "ATI3";
    return s;
}

// The same on a device with line events only a look finds (a real UART's
// CTS, DSR, breaks): there the periodic pass really runs every 50 ms.
Scenario slowFirstAnswerOnAUart()
{
    Scenario s = slowFirstAnswer();
    s.caps.modemLines = true;
    return s;
}

// ------------------------------------------------------------------ pauses and ticks

// The time between two stamps of one run.
struct GapCase {
    const char *name;
    Scenario (*scenario)();
    Stamp from;
    Stamp to;
    int64_t ms;
    // `from` placed this far into a tick, where a limit runs in between.
    std::optional<int> phase;
};

void PrintTo(const GapCase &c, std::ostream *os) { *os << c.name; }

class ProtocolPause : public ::testing::TestWithParam<GapCase> {};

TEST_P(ProtocolPause, LastsExactly)
{
    const GapCase &c = GetParam();
    int64_t start = kBaseStartMs;
    if (c.phase)
        start += shiftToPhase(rehearse(c.scenario(), {c.from}).at(0), *c.phase);
    TimedRun run(c.scenario(), start);
    run.go();
    const int64_t from = run.at(c.from);
    if (c.phase) {
        ASSERT_EQ(from % kTickMs, *c.phase) << describe(c.from) << " is not where the rehearsal put it";
    }
    EXPECT_EQ(run.at(c.to) - from, c.ms) << describe(c.from) << " to " << describe(c.to);
}

const GapCase kGaps[] = {
    // The boot loader needs its pause before each command.
    {"100 ms before ATGBOOT5", bootLoaderModemFlashed, opened(1, 2), wrote("ATGBOOT5"), 100, {}},
    {"100 ms before AT{A}", bootLoaderModemFlashed, arrived("ATGBOOT5"), wrote("AT{A}"), 100, {}},
    {"100 ms before the probe's ATGM", bootLoaderModemFlashed, arrived("AT"), wrote("ATGM", 1), 100, {}},
    // Between the verdict and the restart's "ATGM" lie the 1000 ms pause
    // after the verdict and the restart's own 100 ms; neither the modem nor
    // the log sees anything between the two.
    {"1000 ms and 100 ms before the final ATGM", bootLoaderModemFlashed, arrived(kVerdict), wrote("ATGM", 2),
     1100, {}},
    // After "Starting" the probe waits 800 ms for the modem code to come up,
    // then the 100 ms every probe keeps before "ATI3".
    {"800 ms after the probe restarts the modem code", bootLoaderModemFlashed, arrived("ATGM", 1), wrote("ATI3"),
     900, {}},
    {"800 ms after the final restart", bootLoaderModemFlashed, arrived("ATGM", 2),
     logged("Modem responded correctly -- starting modem code!"), 800, {}},
    // One state per tick of stepTimer: each state that hands on starts the
    // timer as its last act (a probe before it closes the port).
    {"200 ms tick from start to the scan", healthyModem, logged("Vintrelle Flash Utility Initialized..."),
     logged("Reading HEX files in current directory..."), 200, {}},
    {"200 ms tick from one probe to the next", healthyModem, closed(1), opened(2), 200, {}},
    {"200 ms tick from FLASH to the flash checks", healthyModemFlashed, marked("FLASH!"), opened(1, 2), 200, {}},
    {"200 ms tick from the flash checks to the upload", healthyModemFlashed,
     logged("Programming FLASHROM on COM1."), firmwareStarts(), 200, {}},
    {"200 ms tick from the upload's end to the verdict", healthyModemFlashed,
     logged("Flash file upload sent successfully!"), logged("Checking modem integrity..."), 200, {}},
    {"200 ms tick from the verdict to completion", healthyModemFlashed,
     logged("Modem responded correctly -- starting modem code!"), logged("Complete!"), 200, {}},
    // A port where nothing answers: "AT" goes out with the open, the 36-tick
    // wait runs out (from a tick's first millisecond: 37 * 55 ms), then the
    // 100 ms pause, then the port is let go.
    {"a silent port's probe", silentPort, opened(1), closed(1), 2035 + 100, 0},
};

INSTANTIATE_TEST_SUITE_P(Timings, ProtocolPause, ::testing::ValuesIn(kGaps),
                         [](const auto &info) { return nameOf(info.param.name); });

// ------------------------------------------------------------------ limits

// A wait of the dialogue (or the upload's drain) and the far end's answer
// that ends it, placed one millisecond inside the limit and right at or
// after its end.
struct LimitCase {
    const char *name;
    Scenario (*scenario)();
    Stamp waitStarts;
    // The answer placed (its cause and occurrence); none: the drain, ended
    // by the modem raising CTS.
    std::optional<std::pair<std::string, int>> answer;
    int phase;        // the wait starts this far into a tick...
    int64_t lastsMs;  // ...and so lasts exactly this long
    const char *taken;  // logged when the answer comes in time
    const char *missed; // logged when it does not
    bool takenAtOnce;   // `taken` is logged the moment the answer is taken
    bool missedAtOnce;  // `missed` is logged the moment the limit is reached
    // How late "too late" is: a reply is too late from the limit's own
    // moment (the wait takes its first character, then finds the limit
    // reached). The drain looks at the queue before it tests the limit, so
    // a queue that empties right at that moment still counts; the first
    // moment too late is the one after.
    int64_t lateByMs;
};

enum class When { Inside, Outside };

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(When w, std::ostream *os) { *os << (w == When::Inside ? "one ms inside" : "at or after its end"); }

std::optional<std::pair<std::string, int>> answerTo(std::string_view cause, int occurrence = 1)
{
    return std::pair<std::string, int>{std::string(cause), occurrence};
}

class ProtocolLimit : public ::testing::TestWithParam<std::tuple<LimitCase, When>> {};

TEST_P(ProtocolLimit, TakesWhatComesInTimeAndNothingLater)
{
    const auto &[c, when] = GetParam();
    std::vector<Stamp> found{c.waitStarts};
    if (c.answer)
        found.push_back(said(c.answer->first, c.answer->second));
    const std::vector<int64_t> rehearsed = rehearse(c.scenario(), found);
    const int64_t shift = shiftToPhase(rehearsed.at(0), c.phase);
    const int64_t waitStarts = rehearsed.at(0) + shift;
    const int64_t limit = waitStarts + c.lastsMs;
    const int64_t answerAt = when == When::Inside ? limit - 1 : limit + c.lateByMs;

    Scenario scenario = c.scenario();
    if (c.answer)
        scenario.answerDelays.emplace_back(c.answer->first, c.answer->second, answerAt - (rehearsed.at(1) + shift));
    else
        scenario.ctsReleaseMs = answerAt;
    TimedRun run(scenario, kBaseStartMs + shift);
    run.go();

    ASSERT_EQ(run.at(c.waitStarts), waitStarts) << describe(c.waitStarts) << " is not where the rehearsal put it";
    ASSERT_EQ(waitStarts % kTickMs, c.phase);
    if (c.answer) {
        EXPECT_EQ(run.at(arrived(c.answer->first, c.answer->second)), answerAt);
    }
    if (when == When::Inside) {
        EXPECT_TRUE(run.logged(c.taken)) << c.taken;
        EXPECT_FALSE(run.logged(c.missed)) << c.missed;
        if (c.takenAtOnce) {
            EXPECT_EQ(run.at(logged(c.taken)), answerAt);
        }
    } else {
        EXPECT_TRUE(run.logged(c.missed)) << c.missed;
        EXPECT_FALSE(run.logged(c.taken)) << c.taken;
        if (c.missedAtOnce) {
            EXPECT_EQ(run.at(logged(c.missed)), limit);
        }
    }
}

constexpr const char *kFoundOne = "Press the FLASH! button to begin flashing the currently selected modem!";
constexpr const char *kFoundNone = "No modems found to FLASH.";

// Durations: 36 ticks from a tick's first millisecond are 37 * 55 = 2035 ms,
// from its last 36 * 55 + 1 = 1981 ms; 54 ticks 55 * 55 = 3025 ms; 182 ticks
// 183 * 55 = 10065 ms; the upload's 1092 ticks 1093 * 55 = 60115 ms.
const LimitCase kLimits[] = {
    {"36 ticks for the probe's AT", healthyModem, wrote("AT"), answerTo("AT"), 0, 2035,
     "Device Present on COM1.", "No device present on COM1.", true, true, 0},
    {"36 ticks for ATI3", healthyModem, wrote("ATI3"), answerTo("ATI3"), 0, 2035,
     kFoundOne, kFoundNone, false, false, 0},
    {"54 ticks for the probe's ATGM", bootLoaderModem, wrote("ATGM"), answerTo("ATGM"), 0, 3025,
     kFoundOne, kFoundNone, false, false, 0},
    {"36 ticks for ATGBOOT5", healthyModemFlashed, wrote("ATGBOOT5"), answerTo("ATGBOOT5"), 0, 2035,
     "Entering FLASH mode on COM1.", "Modem does not support FLASH capability!", true, true, 0},
    {"36 ticks for AT{A} from a tick's last ms", healthyModemFlashed, wrote("AT{A}"), answerTo("AT{A}"), 54, 1981,
     "Programming FLASHROM on COM1.", "Modem not responding -- aborting!", true, true, 0},
    {"182 ticks for the verdict", flashNotAccepted, logged("Checking modem integrity..."), answerTo(kVerdict), 0,
     10065, "Flash programming was not successful.",
     "Modem did not respond positively within 10 seconds after flash", true, true, 0},
    {"36 ticks for the final ATGM", healthyModemFlashed, wrote("ATGM"), answerTo("ATGM"), 0, 2035,
     "Modem responded correctly -- starting modem code!",
     "Modem is not responding.  Try flashing again with a lower port speed!", false, true, 0},
    {"1092 ticks for the upload to drain", ctsLowDuringUpload, firmwareHeld(), std::nullopt, 0, 60115,
     "Flash file upload sent successfully!", "Flash file upload did not complete successfully!", false, true, 1},
};

INSTANTIATE_TEST_SUITE_P(Timings, ProtocolLimit,
                         ::testing::Combine(::testing::ValuesIn(kLimits),
                                            ::testing::Values(When::Inside, When::Outside)),
                         [](const auto &info) {
                             return nameOf(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) == When::Inside ? "_inside" : "_outside");
                         });

// ------------------------------------------------------------------ periods

// Something that recurs while a wait runs.
enum class Series {
    BlockedPasses, // the dispatch log's entries for passes that found a reply wait running
    StatusReports, // the transfer's status reports while it waits
};

struct PeriodCase {
    const char *name;
    Scenario (*scenario)();
    Series series;
    Stamp from; // the series counts from here
    std::optional<int> phase;
    // Expected moments after `from`: first, first + period, ... up to last.
    int64_t firstMs;
    int64_t periodMs;
    int64_t lastMs;
};

void PrintTo(const PeriodCase &c, std::ostream *os) { *os << c.name; }

class ProtocolPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(ProtocolPeriod, RecursOnItsGrid)
{
    const PeriodCase &c = GetParam();
    int64_t start = kBaseStartMs;
    if (c.phase)
        start += shiftToPhase(rehearse(c.scenario(), {c.from}).at(0), *c.phase);
    TimedRun run(c.scenario(), start);
    run.go();
    const int64_t from = run.at(c.from);
    if (c.phase) {
        ASSERT_EQ(from % kTickMs, *c.phase);
    }

    std::vector<int64_t> seen;
    if (c.series == Series::BlockedPasses) {
        // The log counts from the open.
        seen.assign(run.blockedPasses.begin(), run.blockedPasses.end());
    } else {
        // The reports of the transfer's own steps come at its start; the
        // periodic ones follow while it waits.
        for (const int64_t t : run.book.all(What::Status, ""))
            if (t > from)
                seen.push_back(t - from);
    }
    std::vector<int64_t> expected;
    for (int64_t t = c.firstMs; t <= c.lastMs; t += c.periodMs)
        expected.push_back(t);
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(seen, expected);
}

const PeriodCase kPeriods[] = {
    // A pty has no line events: the 50 ms pass never wakes the program; a
    // reply wait notes the passes that would have found it running, each at
    // its moment from the open, in (start, end] of the wait: "AT" goes out
    // at the open, its answer comes at 1010 ms.
    {"50 ms dispatch pass noted by a reply wait", slowFirstAnswer, Series::BlockedPasses, opened(1), {}, 50, 50,
     1000},
    // A device whose line events only a look finds runs the pass for real.
    {"50 ms dispatch pass on a device with line events", slowFirstAnswerOnAUart, Series::BlockedPasses, opened(1),
     {}, 50, 50, 1000},
    // While the drain waits for a modem holding CTS low: a report 18 ticks
    // after the last one, at the first millisecond of its tick; 60 of them
    // before the 1092-tick limit ends the transfer at 60115 ms.
    {"18 tick status period", ctsLowDuringUpload, Series::StatusReports, firmwareHeld(), 0, 18 * kTickMs,
     18 * kTickMs, 60 * 18 * kTickMs},
};

INSTANTIATE_TEST_SUITE_P(Timings, ProtocolPeriod, ::testing::ValuesIn(kPeriods),
                         [](const auto &info) { return nameOf(info.param.name); });

} // namespace
} // namespace vf::test_protocol_timing
