#pragma once
// How a supervisor of port runs (a rack, a station) shows them: one enum for
// the display, and the view that writes it. On a terminal that can move its
// cursor, one live line per run redrawn in place (lines of runs that come
// and go, and lines below them such as a count); a log, a pipe or a dumb
// terminal gets each run's event lines prefixed with its port and its
// progress every few seconds; --json passes the runs' objects on with their
// port and device. A resized terminal is drawn again at its new width.
#include "cli_options.h"
#include "cli_output.h"
#include "port_runs.h"
#include "resize_signals.h"

#include "platform/clock.h"

#include <QJsonObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vf::cli {

enum class RunsDisplay {
    LiveLines,  // a terminal: one line per run, redrawn in place
    PlainLines, // a log, a pipe or TERM=dumb: lines prefixed with the port
    Json,       // --json: the runs' objects, each with its port and device
    Quiet,      // -q: nothing while the runs go; the summary's lines only
};

// The display for `options` on `out`; `term` is the terminal's type ($TERM):
// a "dumb" one cannot move its cursor, so it gets plain lines.
RunsDisplay runsDisplayFor(const Options &options, const CliOutput &out, const std::string &term);
// The terminal's type, as the environment names it ($TERM; empty when unset).
std::string terminalType();

class RunsView final {
public:
    // What the live lines show now: the runs' lines, then lines below them.
    struct Frame {
        std::vector<const RackPortView *> lines;
        std::vector<std::string> below;
    };

    // Shows `runs` on `out` (and `io`'s stream for the live lines), its
    // redraws and its plain progress on `clock`'s timers; `frame` says what
    // the live lines hold (every run, for a rack).
    RunsView(const CliIo &io, CliOutput &out, RunsDisplay display, Clock &clock, PortRuns &runs,
             std::function<Frame()> frame);
    ~RunsView();
    RunsView(const RunsView &) = delete;
    RunsView &operator=(const RunsView &) = delete;

    // Something the live lines show changed: they are redrawn within
    // kRedrawMs.
    void changed();
    // The live lines now.
    void drawNow();
    // A line of the supervisor's own for a log (plain lines only).
    void textLine(const std::string &line);
    // The runs are over: the last frame, no more timers.
    void finish();
    // What a run said went wrong (it could not start, could not write its
    // diagnostic files, could not open its port), once the live lines are
    // done with: the summary's table has room for its result only. Not
    // where it was said already: in JSON, and on the plain line of a run
    // that failed.
    void sayRunErrors();

    // How often the live lines are redrawn on a terminal, at most; and how
    // often a log is told the runs' progress.
    static constexpr int kRedrawMs = 200;
    static constexpr int kPlainPeriodMs = 5000;

private:
    void started(size_t run);
    void told(size_t run, const QJsonObject &object);
    void result(size_t run, QJsonObject result);
    void ended(size_t run);
    void progressLines();
    void resized();
    QJsonObject tagged(const PortRun &run, QJsonObject object) const;

    CliIo io_;
    CliOutput &out_;
    RunsDisplay display_;
    PortRuns &runs_;
    std::function<Frame()> frame_;
    ClockTimer redraw_;
    ClockTimer progress_;
    std::unique_ptr<ResizeSignals> resizes_; // live lines only
    size_t nameWidth_ = 4;
    size_t deviceWidth_ = 1;
    std::vector<size_t> drawn_; // the characters of each line drawn last, top to bottom
    size_t drawnRows_ = 0;      // the rows they take on the screen now
};

} // namespace vf::cli
