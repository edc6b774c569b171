/*
 * Turns a transfer's state into progress output, in a form that depends on where the output goes.
 * Each report passes through updateDisplay, which decides whether there is anything to show, then
 * show, which takes one snapshot of the transfer and writes it. A terminal gets every report,
 * while plain lines and JSON objects are held to a minimum spacing. The flags behind this are
 * reset by a transfer's first report, so that report has to come before the others.
 */
#include "progress_report.h"

#include <algorithm>
#include <string>

namespace vf::cli {

namespace {

constexpr int kBarWidth = 20;

// Strips spaces only: "  0:13" has its first other character at 2 and its last at 5, so 4
// characters are kept. A text of spaces alone returns early, because substr would throw on npos.
std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The leading number of a figure ("11404 CPS", "  0:13" is not one).
long long leadingNumber(const std::string &figure)
{
    // stoll stops at the first character that is no digit, so "11404 CPS" gives 11404. A text
    // without a number, or one too large, throws and counts as 0.
    try {
        return std::stoll(trimmed(figure));
    } catch (const std::exception &) {
        return 0;
    }
}


// Pads to four characters ("  5%", " 45%", "100%"), so that what follows does not shift as the
// line is rewritten.
std::string percentText(int percent)
{
    std::string p = std::to_string(percent) + "%";
    if (p.size() < 4)
        p.insert(0, 4 - p.size(), ' ');
    return p;
}

} // namespace

ProgressReport::ProgressReport(const ProtocolView &transfer, Clock &clock, CliOutput &output)
    : transfer_(transfer), clock_(clock), output_(output)
{
}

std::string ProgressReport::terminalLine(const StatusFigures &f, int width)
{
    const std::string percent = percentText(f.progressValue);
    const std::string bytes = "  " + f.bytesTransferred + " of " + f.fileSize + " bytes";
    const std::string speed = "  " + trimmed(f.throughput);
    const std::string left = "  " + trimmed(f.remainingTime) + " left";
    // Ordered from longest to shortest, since the first that fits is taken. With " 45%", "  58368
    // of 131072 bytes", "  11404 CPS" and "  0:13 left" they measure 72, 49, 38 and 15 characters,
    // so a width of 60 drops only the bar.
    const std::string candidates[] = {
        progressBar(f.progressValue, kBarWidth) + " " + percent + bytes + speed + left,
        percent + bytes + speed + left,
        percent + bytes + left,
        percent + left,
    };
    for (const std::string &line : candidates) {
        if (static_cast<int>(line.size()) <= width)
            return line;
    }
    return candidates[3];
}

std::string ProgressReport::plainLine(const StatusFigures &f)
{
    return "Upload: " + std::to_string(f.progressValue) + "%, " + f.bytesTransferred + " of " + f.fileSize
        + " bytes, " + trimmed(f.throughput) + ", " + trimmed(f.remainingTime) + " left";
}

std::string ProgressReport::checkLine(uint64_t done, uint64_t total)
{
    // An empty file counts as fully checked, which also avoids dividing by zero. `done` is capped
    // at `total` to keep the result within 100; 5000 of 20000 gives 25.
    const int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    return "Checking the firmware file " + progressBar(percent, kBarWidth) + " " + percentText(percent) + "  " + std::to_string(done)
        + " of " + std::to_string(total) + " bytes";
}

void ProgressReport::showCheck(uint64_t done, uint64_t total, bool last)
{
    // Elsewhere the check's result says enough; a line every few seconds
    // for a check of seconds would only be noise.
    if (!output_.onTerminal())
        return;
    output_.progress(checkLine(done, total));
    if (last)
        output_.endProgress();
}

void ProgressReport::updateDisplay(bool first, bool last)
{
    // Clearing plainShown_ lets the next transfer's first line out at once, however recent the
    // previous transfer's last one was.
    if (first) {
        opened_ = false;
        plainShown_ = false;
        return;
    }
    // The first refresh after the first report comes once the file is
    // open; a transfer that never opened its file has nothing to show.
    if (!last)
        opened_ = true;
    if (opened_)
        show(last);
    // Done even when nothing was shown for this transfer.
    if (last)
        output_.endProgress();
}

void ProgressReport::show(bool last)
{
    const StatusInputs in = statusInputsOf(transfer_);
    const StatusFigures f = computeStatusFigures(in);
    if (output_.onTerminal()) {
        // One column is left free, as a line that fills the last one can wrap on some terminals
        // and then no longer be rewritten in place.
        output_.progress(terminalLine(f, output_.columns() - 1));
        return;
    }
    const int64_t nowMs = clock_.micros() / 1000;
    const int64_t period = output_.json() ? kJsonPeriodMs : kPlainPeriodMs;
    // The first line and the final one skip the wait. With a period of 1000 ms and a line at
    // 12000, a report at 12600 is dropped and one at 13000 is shown.
    if (!last && plainShown_ && nowMs - lastPlainMs_ < period)
        return;
    plainShown_ = true;
    lastPlainMs_ = nowMs;
    if (!output_.json()) {
        output_.textLine(plainLine(f));
        return;
    }
    const TransferProgress &p = in.progress;
    // Used for both "bytes" and "remaining_s", so that the two agree within one object.
    const int64_t sent = bytesCountedAsSent(p, in.overhead, in.transmitQueueCount);
    output_.object(QJsonObject{
        {"event", "progress"},
        {"percent", f.progressValue},
        {"bytes", static_cast<qint64>(sent)},
        {"total", static_cast<qint64>(p.fileSize)},
        {"cps", leadingNumber(f.throughput)},
        {"elapsed_s", static_cast<qint64>(elapsedSeconds(p.elapsedTicks))},
        {"remaining_s", static_cast<qint64>(estimateSeconds(bytesRemaining(p, sent), p, in.overhead, in.turnDelay))},
        {"final", last},
    });
}

std::string progressBar(int percent, int width)
{
    // The status window's bar ignores values outside its range; so does
    // this one, showing it empty.
    const int filled = percent >= 0 && percent <= 100 ? percent * width / 100 : 0;
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "]";
}

} // namespace vf::cli
