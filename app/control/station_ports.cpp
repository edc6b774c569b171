/*
 * Keeps one vector of lines, a line per run, and turns plug, unplug and run-end events into the
 * number of the next run to start. plugged() and runEnded() both start runs through startRun(),
 * which appends the line. A line is erased once its run has ended and its port is out, whichever
 * comes last. Totals of ended runs are kept apart from the lines, so they survive the erasing.
 */
#include "station_ports.h"

#include <algorithm>

namespace vf {

StationPorts::Line *StationPorts::find(const std::string &device, bool pluggedIn)
{
    // The pointer returned points into the vector, so it holds only until a line is added or
    // erased.
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line &line) {
        return line.device == device && line.pluggedIn == pluggedIn;
    });
    return it == lines_.end() ? nullptr : &*it;
}

StationPorts::RunId StationPorts::startRun(const std::string &device)
{
    Line line;
    line.run = ++lastRun_;
    line.device = device;
    lines_.push_back(line);
    return line.run;
}

std::optional<StationPorts::RunId> StationPorts::plugged(const std::string &device)
{
    if (find(device, true) != nullptr)
        return std::nullopt;
    // The former run still holds the port, so the new plug-in is only remembered here.
    if (Line *ending = find(device, false)) {
        ending->pluggedAgain = true;
        return std::nullopt;
    }
    return startRun(device);
}

void StationPorts::unplugged(const std::string &device)
{
    // Pulled out once more before the former run ended: the remembered restart is withdrawn.
    if (Line *ending = find(device, false))
        ending->pluggedAgain = false;
    Line *line = find(device, true);
    if (line == nullptr)
        return;
    if (line->state == LineState::Running)
        line->pluggedIn = false;
    else
        lines_.erase(lines_.begin() + (line - lines_.data()));
}

void StationPorts::renamed(const std::string &from, const std::string &to)
{
    if (Line *line = find(from, true))
        line->device = to;
}

std::optional<StationPorts::RunId> StationPorts::runEnded(RunId run, StationRunEnd end)
{
    const auto it = std::find_if(lines_.begin(), lines_.end(), [run](const Line &l) { return l.run == run; });
    // An unknown run, or one whose end was already taken, changes nothing, so no run is counted
    // twice.
    if (it == lines_.end() || it->state != LineState::Running)
        return std::nullopt;
    switch (end) {
    case StationRunEnd::Flashed:
        it->state = LineState::Flashed;
        ++ended_.flashed;
        break;
    case StationRunEnd::NotThisFamily:
        it->state = LineState::NotThisFamily;
        ++ended_.notThisFamily;
        break;
    case StationRunEnd::Failed:
        it->state = LineState::Failed;
        ++ended_.failed;
        break;
    case StationRunEnd::Interrupted:
        it->state = LineState::Interrupted;
        ++ended_.interrupted;
        break;
    }
    if (it->pluggedIn)
        return std::nullopt;
    // Copied first, since erase() invalidates the iterator. Example: run 1 is unplugged,
    // replugged, then fails; its line goes and run 2 is returned.
    const std::string device = it->device;
    const bool again = it->pluggedAgain;
    lines_.erase(it);
    if (!again)
        return std::nullopt;
    return startRun(device);
}

const StationPorts::Line *StationPorts::lineOf(RunId run) const
{
    const auto it = std::find_if(lines_.begin(), lines_.end(), [run](const Line &l) { return l.run == run; });
    return it == lines_.end() ? nullptr : &*it;
}

StationPorts::Count StationPorts::count() const
{
    Count c = ended_;
    // Counted afresh from the lines; a run whose port was pulled out still counts until it ends.
    c.running = static_cast<unsigned>(
        std::count_if(lines_.begin(), lines_.end(), [](const Line &l) { return l.state == LineState::Running; }));
    return c;
}

std::string StationPorts::countLine() const
{
    const Count c = count();
    std::string line = std::to_string(c.flashed) + " flashed, " + std::to_string(c.failed) + " failed, "
        + std::to_string(c.running) + " running, " + std::to_string(c.notThisFamily) + " not this family";
    if (c.interrupted > 0)
        line += ", " + std::to_string(c.interrupted) + " interrupted";
    return line;
}

} // namespace vf
