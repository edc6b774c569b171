#pragma once
// A flashing station's bookkeeping: which port gets a run, which line a
// front end shows for it, and the running count. Pure: the ports' comings and
// goings and the runs' ends come in, decisions and lines go out.
//
// - Once per plug-in: a port gets one run each time it appears; it is
//   flashed again only after it has gone and appeared again.
// - A port without a modem of the family (or a silent one) is shown once as
//   such and left alone until it is plugged in again.
// - A line stays while its port's run goes on or its port is still plugged
//   in: a finished port's line shows its result until the adapter is pulled
//   out, so the technician sees which modem to take out and which to put
//   aside. A port pulled out during its run keeps its line until that run
//   has ended (as an unplug); plugged in again before then, its next run
//   starts when the former one has ended, never beside it.
// - The count is the session's: every run that ended, and those going.
#include <optional>
#include <string>
#include <vector>

namespace vf {

// How a station's run on a port ended.
enum class StationRunEnd {
    Flashed,       // flashed (and, when asked, came back)
    NotThisFamily, // no modem of the family on the port, or none answering
    Failed,        // anything else, the port lost during the run included
    Interrupted,   // the station was told to end, and the run was cut short
};

class StationPorts {
public:
    // The session's runs, numbered from 1 in the order they start.
    using RunId = unsigned;

    enum class LineState { Running, Flashed, NotThisFamily, Failed, Interrupted };
    struct Line {
        RunId run = 0;
        std::string device;
        LineState state = LineState::Running;
        bool pluggedIn = true;     // false: pulled out while its run was going
        bool pluggedAgain = false; // and plugged in again before that run ended
    };
    struct Count {
        unsigned flashed = 0;
        unsigned failed = 0;
        unsigned running = 0;
        unsigned notThisFamily = 0;
        unsigned interrupted = 0;
        bool operator==(const Count &) const = default;
    };

    // A port appeared. Returns the run to start on it now; nothing when the
    // port is known in this plug-in already, or when its former plug-in's
    // run is still ending (runEnded() starts the next one then).
    std::optional<RunId> plugged(const std::string &device);
    // The port went away. A finished port's line goes; a running one stays
    // until its run ends.
    void unplugged(const std::string &device);
    // The same port now known by another device path (its by-id link came).
    void renamed(const std::string &from, const std::string &to);
    // Run `run` ended. Returns the run to start next on its port when the
    // port was plugged in again while this one was ending.
    std::optional<RunId> runEnded(RunId run, StationRunEnd end);

    // The lines to show, in the order their runs started.
    const std::vector<Line> &lines() const { return lines_; }
    // The line of a run, while it is shown.
    const Line *lineOf(RunId run) const;
    Count count() const;
    // "12 flashed, 1 failed, 2 running, 0 not this family", and
    // ", 1 interrupted" when a run was cut short.
    std::string countLine() const;

private:
    // The line of the port plugged in at `device` (pluggedIn), or of a run
    // still ending there after its port was pulled out.
    Line *find(const std::string &device, bool pluggedIn);
    RunId startRun(const std::string &device);

    std::vector<Line> lines_;
    RunId lastRun_ = 0;
    Count ended_; // the runs that ended (its `running` stays 0)
};

} // namespace vf
