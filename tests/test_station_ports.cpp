// A station's bookkeeping on a table of sessions: which plug-in gets a run,
// which lines stay, and the running count.
#include "app/control/station_ports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace test_station_ports {

using namespace vf;
using End = StationRunEnd;
using RunId = StationPorts::RunId;

namespace {

// One call to be made on the station, with what it must return. The fields an operation does not
// use hold fillers (an empty name, run 0, End::Flashed), which the test loop does not pass on. The
// helpers below fill the fields by position, so their order here matters.
struct Step {
    enum class Op { Plug, Unplug, Rename, End } op;
    std::string device;
    std::string to;         // Rename
    RunId run = 0;          // End
    End end = End::Flashed; // End
    // Compared after every step. Unplug and Rename return nothing to the test, so for them this
    // has to stay empty.
    std::optional<RunId> starts; // the run the step starts, if any
};

// Leaving out the second argument is a check in itself: the plug-in must then start no run.
Step plug(const std::string &device, std::optional<RunId> starts = std::nullopt)
{
    return {Step::Op::Plug, device, {}, 0, End::Flashed, starts};
}
Step unplug(const std::string &device) { return {Step::Op::Unplug, device, {}, 0, End::Flashed, std::nullopt}; }
Step rename(const std::string &from, const std::string &to)
{
    return {Step::Op::Rename, from, to, 0, End::Flashed, std::nullopt};
}
// An end can start a run too: ended(1, End::Failed, 2) expects run 2 to begin as run 1 is reported
// over, because the port was plugged in again meanwhile.
Step ended(RunId run, End end, std::optional<RunId> starts = std::nullopt)
{
    return {Step::Op::End, {}, {}, run, end, starts};
}

struct Session {
    const char *name;
    std::vector<Step> steps;
    // Both suffixes can follow one line, the pulled-out one first. The order of the lines counts
    // as well, since the whole list is compared.
    std::vector<std::string> lines; // "run device state", "(pulled out)" / "(plugged in again)" after it
    const char *countLine;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Session.
// Without it a failing case is printed as raw bytes.
void PrintTo(const Session &s, std::ostream *os) { *os << s.name; }

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// state is added. Until it is handled, such a state reads "?" and matches no line in the table.
const char *stateName(StationPorts::LineState s)
{
    switch (s) {
    case StationPorts::LineState::Running:
        return "running";
    case StationPorts::LineState::Flashed:
        return "flashed";
    case StationPorts::LineState::NotThisFamily:
        return "not-this-family";
    case StationPorts::LineState::Failed:
        return "failed";
    case StationPorts::LineState::Interrupted:
        return "interrupted";
    }
    return "?";
}

class StationSession : public ::testing::TestWithParam<Session> {};

// Plays the steps of one session on a fresh station, checking the started run after each, then
// compares the lines left and the count at the end.
TEST_P(StationSession, RunsLinesAndCount)
{
    const Session &s = GetParam();
    StationPorts station;
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step &step = s.steps[i];
        // Declared inside the loop, so that a run started by one step is not taken for the result
        // of the next.
        std::optional<RunId> started;
        switch (step.op) {
        case Step::Op::Plug:
            started = station.plugged(step.device);
            break;
        case Step::Op::Unplug:
            station.unplugged(step.device);
            break;
        case Step::Op::Rename:
            station.renamed(step.device, step.to);
            break;
        case Step::Op::End:
            started = station.runEnded(step.run, step.end);
            break;
        }
        EXPECT_EQ(started, step.starts) << "step " << i;
    }
    std::vector<std::string> lines;
    for (const auto &l : station.lines()) {
        std::string text = std::to_string(l.run) + " " + l.device + " " + stateName(l.state);
        if (!l.pluggedIn)
            text += " (pulled out)";
        if (l.pluggedAgain)
            text += " (plugged in again)";
        lines.push_back(text);
        // Compares addresses, not contents: lineOf must point at the very element that lines()
        // hands out. The loop variable therefore has to be a reference; a copy would fail here.
        EXPECT_EQ(station.lineOf(l.run), &l);
    }
    EXPECT_EQ(lines, s.lines);
    EXPECT_EQ(station.countLine(), s.countLine);
}

const Session kSessions[] = {
    {"present at the start and plugged later, each flashed once",
     {plug("A", 1), plug("B", 2), ended(1, End::Flashed), plug("C", 3), ended(2, End::Flashed)},
     {"1 A flashed", "2 B flashed", "3 C running"},
     "2 flashed, 0 failed, 1 running, 0 not this family"},
    {"a port reported again in the same plug-in gets no second run",
     {plug("A", 1), plug("A"), ended(1, End::Flashed), plug("A")},
     {"1 A flashed"},
     "1 flashed, 0 failed, 0 running, 0 not this family"},
    {"a finished line stays until its adapter is pulled out",
     {plug("A", 1), plug("B", 2), ended(1, End::Flashed), ended(2, End::Failed), unplug("A")},
     {"2 B failed"},
     "1 flashed, 1 failed, 0 running, 0 not this family"},
    {"plugged, pulled and plugged again: flashed twice",
     {plug("A", 1), ended(1, End::Flashed), unplug("A"), plug("A", 2), ended(2, End::Flashed)},
     {"2 A flashed"},
     "2 flashed, 0 failed, 0 running, 0 not this family"},
    {"a foreign or silent modem shown once and left alone until plugged in again",
     {plug("F", 1), ended(1, End::NotThisFamily), plug("F"), plug("S", 2), ended(2, End::NotThisFamily),
      unplug("F"), plug("F", 3)},
     {"2 S not-this-family", "3 F running"},
     "0 flashed, 0 failed, 1 running, 2 not this family"},
    {"pulled out mid-run: the line stays until the run ends as an unplug, then goes",
     {plug("A", 1), plug("B", 2), unplug("A")},
     {"1 A running (pulled out)", "2 B running"},
     "0 flashed, 0 failed, 2 running, 0 not this family"},
    {"the run of a port pulled out ends: failed, its line gone",
     {plug("A", 1), unplug("A"), ended(1, End::Failed)},
     {},
     "0 flashed, 1 failed, 0 running, 0 not this family"},
    {"plugged in again before its cut run ended: the next run starts when it has",
     {plug("A", 1), unplug("A"), plug("A"), ended(1, End::Failed, 2)},
     {"2 A running"},
     "0 flashed, 1 failed, 1 running, 0 not this family"},
    {"plugged in again and pulled out again before the cut run ended: no next run",
     {plug("A", 1), unplug("A"), plug("A"), unplug("A"), ended(1, End::Failed)},
     {},
     "0 flashed, 1 failed, 0 running, 0 not this family"},
    {"waiting for the cut run to end, shown as plugged in again",
     {plug("A", 1), unplug("A"), plug("A")},
     {"1 A running (pulled out) (plugged in again)"},
     "0 flashed, 0 failed, 1 running, 0 not this family"},
    {"a node renamed to its late link keeps its run and its line",
     {plug("/dev/ttyUSB0", 1), rename("/dev/ttyUSB0", "usb-A"), plug("usb-A"), ended(1, End::Flashed),
      unplug("usb-A")},
     {},
     "1 flashed, 0 failed, 0 running, 0 not this family"},
    {"runs cut short by the station's end are counted apart",
     {plug("A", 1), plug("B", 2), ended(1, End::Interrupted), ended(2, End::Flashed)},
     {"1 A interrupted", "2 B flashed"},
     "1 flashed, 0 failed, 0 running, 0 not this family, 1 interrupted"},
    {"an end reported twice, or of no run, changes nothing",
     {plug("A", 1), ended(1, End::Flashed), ended(1, End::Failed), ended(7, End::Failed), unplug("Z")},
     {"1 A flashed"},
     "1 flashed, 0 failed, 0 running, 0 not this family"},
};

// Test names may hold letters, digits and underscores, which the sentences in the table do not
// keep to, so the index is used. Inserting a session shifts the names of those after it.
INSTANTIATE_TEST_SUITE_P(Table, StationSession, ::testing::ValuesIn(kSessions),
                         [](const auto &info) { return "Session" + std::to_string(info.index); });

TEST(StationCount, TwelveFlashedOneFailedTwoRunning)
{
    StationPorts station;
    for (int i = 0; i < 15; ++i) {
        const auto run = station.plugged("port" + std::to_string(i));
        // Has to be an ASSERT, because the run is dereferenced just below.
        ASSERT_TRUE(run);
        if (i < 12)
            station.runEnded(*run, End::Flashed);
        else if (i == 12)
            station.runEnded(*run, End::Failed);
    }
    // Ports 0 to 11 are flashed, port 12 fails, and ports 13 and 14 never get an end, so 12 + 1 +
    // 2 makes the 15 plugged in. In the text a zero for "not this family" is written out, while a
    // zero for interrupted runs is left out.
    const StationPorts::Count expected{12, 1, 2, 0, 0};
    EXPECT_EQ(station.count(), expected);
    EXPECT_EQ(station.countLine(), "12 flashed, 1 failed, 2 running, 0 not this family");
}

} // namespace

} // namespace test_station_ports
