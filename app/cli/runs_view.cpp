/*
 * Turns the signals of the port runs into one of four displays. JSON objects and plain log lines
 * are written as they arrive, while live lines are only marked as changed and drawn together when
 * the redraw timer fires. Each drawing asks the frame function what to show, moves the cursor up
 * over the rows drawn before and writes over them, so the row count kept must match the screen.
 * Plain progress comes from a second timer, started with a run and stopped once none is going.
 */
#include "runs_view.h"

#include "visible_text.h"

#include "app/control/exit_codes.h"

#include <algorithm>
#include <cstdlib>

namespace vf::cli {

std::string terminalType()
{
    const char *term = std::getenv("TERM");
    return term ? term : "";
}

RunsDisplay runsDisplayFor(const Options &options, const CliOutput &out, const std::string &term)
{
    // JSON is asked about first, so it wins over -q when both are given.
    if (options.json)
        return RunsDisplay::Json;
    if (options.verbosity == Verbosity::Quiet)
        return RunsDisplay::Quiet;
    // A dumb terminal cannot move its cursor up: lines drawn in place would
    // pile up instead.
    if (out.onTerminal() && term != "dumb")
        return RunsDisplay::LiveLines;
    return RunsDisplay::PlainLines;
}

RunsView::RunsView(const CliIo &io, CliOutput &out, RunsDisplay display, Clock &clock, PortRuns &runs,
                   std::function<Frame()> frame)
    : io_(io), out_(out), display_(display), runs_(runs), frame_(std::move(frame)), redraw_(clock), progress_(clock)
{
    redraw_.setSingleShot(true);
    QObject::connect(&redraw_, &ClockTimer::timeout, [this] { drawNow(); });
    QObject::connect(&progress_, &ClockTimer::timeout, [this] { progressLines(); });
    // RunsView is no QObject, so `redraw_` serves as the context of these connections: they end
    // when it is destroyed, and `runs_`, which the view does not own, cannot call into a view that
    // is gone.
    QObject::connect(&runs_, &PortRuns::started, &redraw_, [this](size_t run) { started(run); });
    QObject::connect(&runs_, &PortRuns::told, &redraw_, [this](size_t run, const QJsonObject &o) { told(run, o); });
    QObject::connect(&runs_, &PortRuns::resultReady, &redraw_,
                     [this](size_t run, const QJsonObject &o) { result(run, o); });
    QObject::connect(&runs_, &PortRuns::ended, &redraw_, [this](size_t run) { ended(run); });
    if (display_ == RunsDisplay::LiveLines) {
        resizes_ = std::make_unique<ResizeSignals>();
        QObject::connect(resizes_.get(), &ResizeSignals::resized, &redraw_, [this] { resized(); });
    }
}

RunsView::~RunsView() = default;

void RunsView::started(size_t run)
{
    const RackPortView &v = runs_.at(run).view;
    // The columns fit the widest name and device seen, so that they stay
    // put as runs come and go.
    nameWidth_ = std::max(nameWidth_, visibleText(v.name).size());
    deviceWidth_ = std::max(deviceWidth_, visibleText(shortDevice(v.device)).size());
    if (display_ == RunsDisplay::PlainLines && !progress_.isActive())
        progress_.start(kPlainPeriodMs);
    changed();
}

QJsonObject RunsView::tagged(const PortRun &run, QJsonObject object) const
{
    // Inserting replaces a "port" or "device" the object already had.
    object.insert("port", localText(run.port.name));
    object.insert("device", localText(run.port.device));
    return object;
}

void RunsView::told(size_t run, const QJsonObject &object)
{
    const PortRun &r = runs_.at(run);
    // In plain lines only "log" events are written at once; stages and percentages wait for
    // progressLines().
    if (display_ == RunsDisplay::Json)
        out_.object(tagged(r, object));
    else if (display_ == RunsDisplay::PlainLines && object.value("event").toString() == "log")
        out_.textLine(r.port.name + ": " + object.value("line").toString().toLocal8Bit().toStdString());
    changed();
}

void RunsView::result(size_t run, QJsonObject result)
{
    PortRun &r = runs_.at(run);
    if (display_ == RunsDisplay::Json) {
        result.insert("folder", localText(r.port.name));
        out_.object(tagged(r, result));
    } else if (display_ == RunsDisplay::PlainLines) {
        // Remembered so that the progress timer does not print the same line again.
        r.plainShown = rackPlainLine(r.view);
        out_.textLine(r.plainShown);
    }
    changed();
}

void RunsView::ended(size_t)
{
    if (runs_.going() == 0)
        progress_.stop();
    changed();
}

void RunsView::progressLines()
{
    for (size_t k = 0; k < runs_.size(); ++k) {
        PortRun &r = runs_.at(k);
        if (r.view.exitCode)
            continue;
        const std::string line = rackPlainLine(r.view);
        if (line != r.plainShown) {
            out_.textLine(line);
            r.plainShown = line;
        }
    }
}

void RunsView::changed()
{
    // A redraw already waiting is not started anew: steady changes would otherwise keep putting it
    // off. It reads the state when it fires, so it shows later changes too.
    if (display_ != RunsDisplay::LiveLines || redraw_.isActive())
        return;
    redraw_.start(kRedrawMs);
}

void RunsView::drawNow()
{
    // Drawing directly, as after a resize, also covers a redraw that was waiting.
    redraw_.stop();
    if (display_ != RunsDisplay::LiveLines)
        return;
    const Frame frame = frame_();
    // One column stays free, so that a full line does not touch the edge and wrap onto a second
    // row.
    const int width = out_.columns() - 1;
    std::string text;
    if (drawnRows_ > 0)
        text += "\x1b[" + std::to_string(drawnRows_) + "A";
    std::vector<size_t> drawn;
    const auto add = [&](const std::string &line) {
        // Clearing to the end of the row removes the rest of a longer old line. The newline leaves
        // the cursor below the last line, which is where the next drawing counts its way up from.
        text += "\r" + line + "\x1b[K\n";
        drawn.push_back(line.size());
    };
    for (const RackPortView *v : frame.lines)
        add(rackLiveLine(*v, nameWidth_, deviceWidth_, width));
    // The width is kept at 1 or more, since a negative one would become a huge size and cut
    // nothing.
    for (const std::string &line : frame.below)
        add(visibleText(line).substr(0, static_cast<size_t>(std::max(width, 1))));
    // Fewer lines than before: what is left of the last frame below goes.
    if (drawn.size() < drawnRows_)
        text += "\x1b[J";
    drawnRows_ = drawn.size();
    drawn_ = std::move(drawn);
    io_.out << text;
    io_.out.flush();
}

void RunsView::resized()
{
    out_.measureColumns();
    // A terminal that rewraps its lines to the new width (most do) shows a
    // line longer than the width on more than one row: the cursor goes up
    // over all of them before the lines are drawn at the new width.
    const auto columns = static_cast<size_t>(std::max(out_.columns(), 1));
    drawnRows_ = 0;
    // Rounded up: a line of 79 characters at 40 columns takes (79 + 39) / 40 = 2 rows. An empty
    // line still takes one.
    for (const size_t length : drawn_)
        drawnRows_ += std::max<size_t>(1, (length + columns - 1) / columns);
    drawNow();
}

void RunsView::textLine(const std::string &line)
{
    if (display_ == RunsDisplay::PlainLines)
        out_.textLine(line);
}

void RunsView::sayRunErrors()
{
    if (display_ == RunsDisplay::Json)
        return;
    const bool plain = display_ == RunsDisplay::PlainLines;
    for (size_t k = 0; k < runs_.size(); ++k) {
        const RackPortView &v = runs_.at(k).view;
        // A run without a status counts as a run error here, so its message is not lost on a
        // terminal or with -q.
        const ExitCode code = v.exitCode.value_or(ExitCode::RunError);
        if (v.lastError.empty() || code == ExitCode::NoModem || (plain && code != ExitCode::Success))
            continue;
        out_.notice(v.name + ": " + v.lastError);
    }
}

void RunsView::finish()
{
    redraw_.stop();
    progress_.stop();
    drawNow();
}

} // namespace vf::cli
