#pragma once
// The transfer's progress in the terminal: a StatusDisplay that the transfer
// reports to as it reports to the status window, showing the same figures
// (status_figures): on a terminal one line that rewrites itself at every
// report (a bar, the per cent, bytes sent of the total, characters per
// second, time left); elsewhere a plain line every few seconds; with --json
// a "progress" object at the same pace. The end of the transfer (its last
// report) shows the final figures.
#include "cli_output.h"

#include "platform/clock.h"
#include "upload/protocol_view.h"
#include "upload/status_figures.h"

#include <cstdint>
#include <string>

namespace vf::cli {

// "[####......]": `percent` of `width` characters filled; empty outside 0..100.
std::string progressBar(int percent, int width);

class ProgressReport final : public StatusDisplay {
public:
    // Plain lines and objects come at most this often (of `clock`'s time).
    static constexpr int64_t kPlainPeriodMs = 5000;
    // JSON progress objects come once a second: a program reads them (a
    // rack run's live lines show each port's as it comes), not a person.
    static constexpr int64_t kJsonPeriodMs = 1000;

    // `transfer` is read at every report; it, `clock` and `output` must
    // outlive this display.
    ProgressReport(const ProtocolView &transfer, Clock &clock, CliOutput &output);

    void updateDisplay(bool first, bool last) override;
    // The firmware check before the probe, on a terminal only: `done` of
    // `total` bytes read; `last` ends the line.
    void showCheck(uint64_t done, uint64_t total, bool last);

    // The pieces of one report, as shown.
    // The terminal's line, at most `width` characters: what does not fit goes
    // first (the bar, then the speed, then the byte counts), the percentage
    // and the time left stay.
    static std::string terminalLine(const StatusFigures &figures, int width = 79);
    static std::string plainLine(const StatusFigures &figures);
    static std::string checkLine(uint64_t done, uint64_t total);

private:
    void show(bool last);

    const ProtocolView &transfer_;
    Clock &clock_;
    CliOutput &output_;
    bool opened_ = false;     // the file was opened: its size is known
    int64_t lastPlainMs_ = 0;
    bool plainShown_ = false;
};

} // namespace vf::cli
