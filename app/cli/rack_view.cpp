#include "rack_view.h"

#include "cli_output.h"
#include "flash_stage_text.h"
#include "modem_state_text.h"
#include "progress_report.h"
#include "visible_text.h"

#include "app/control/exit_codes.h"
#include "platform/port_finder.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace vf::cli {

namespace {

using Stage = RackPortView::Stage;

constexpr int kRackBarWidth = 12;
// A port's run whose flash record's line could not be written (the run
// itself says why on its standard error, and in its JSON).
constexpr const char *kNotRecorded = "[not in the flash record]";

std::string localString(const QJsonValue &v) { return v.isString() ? v.toString().toLocal8Bit().toStdString() : std::string(); }

// The view's stage for a stage the run told.
Stage viewStage(FlashStage stage)
{
    switch (stage) {
    case FlashStage::Probing: return Stage::Probing;
    // The upload shows as sending once its progress comes.
    case FlashStage::FlashMode:
    case FlashStage::Uploading: return Stage::FlashMode;
    case FlashStage::Verdict: return Stage::Verdict;
    case FlashStage::Restarted: return Stage::Restarted;
    case FlashStage::Verifying: return Stage::Verifying;
    }
    return Stage::Probing;
}

std::string minutes(long long seconds)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", std::max(seconds, 0LL) / 60, std::max(seconds, 0LL) % 60);
    return buf;
}

std::string padded(const std::string &s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string rightAligned(const std::string &s, size_t width)
{
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string secondsText(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}


// The statuses from the most serious down: first those that leave a modem
// in its boot loader or in a state nobody knows (an unexpected error, a run
// ended by a signal of its own, a file that was not sent, an upload cut
// short, a port lost, a flash the loader failed or never judged), then a
// flash whose code did not start or did not come back, then a refused flash
// mode (the modem untouched, its old code running), then no modem of the
// family, then success.
constexpr ExitCode kOrder[] = {ExitCode::RunError,
                               ExitCode::InterruptedBySighup,
                               ExitCode::InterruptedBySigint,
                               ExitCode::InterruptedBySigterm,
                               ExitCode::BadArguments,
                               ExitCode::FirmwareRejected,
                               ExitCode::UploadFailed,
                               ExitCode::PortUnavailable,
                               ExitCode::VerdictNotSuccessful,
                               ExitCode::NoVerdict,
                               ExitCode::CodeNotStarted,
                               ExitCode::DidNotComeBack,
                               ExitCode::FlashModeRefused,
                               ExitCode::NoModem,
                               ExitCode::Success};

// A refused flash mode whose modem is not back in its code ranks just
// above the first status of a flash whose code did not start.
constexpr ExitCode kRefusedInBootLoaderAbove = ExitCode::CodeNotStarted;

// Where the run was when it stopped, as a line says it.
const char *stagePhrase(const RackPortView &v)
{
    switch (v.endedIn) {
    case Stage::Probing: return "during the probe";
    case Stage::FlashMode: return v.fileAnnounced ? "during the upload" : "in flash mode";
    case Stage::Sending: return "during the upload";
    case Stage::Verdict: return "during the verdict wait";
    case Stage::Restarted: return "after the restart";
    case Stage::Verifying: return "during the verification";
    case Stage::Done: break;
    }
    return "at its end";
}

void finish(RackPortView &v)
{
    if (v.stage != Stage::Done)
        v.endedIn = v.stage;
    v.stage = Stage::Done;
}

// How the ports' runs came out, as the count line and the summary count them.
struct Counts {
    int flashed = 0;
    int failed = 0;
    int foreign = 0;     // no modem of the family
    int interrupted = 0; // cut short by a signal
    int running = 0;     // not ended yet
};

Counts countsOf(const std::vector<RackPortView> &ports)
{
    Counts c;
    for (const RackPortView &p : ports) {
        if (!p.exitCode)
            ++c.running;
        else if (*p.exitCode == ExitCode::Success)
            ++c.flashed;
        else if (*p.exitCode == ExitCode::NoModem)
            ++c.foreign;
        else if (p.interrupted || isInterruption(*p.exitCode))
            ++c.interrupted;
        else
            ++c.failed;
    }
    return c;
}

// How the live lines spend a terminal's width: the same for every port's
// line and every frame, so that each column stays in its place.
struct LiveLayout {
    size_t name;   // the name's column; a longer name is shortened in its middle
    size_t device; // the device's column; 0: none
    bool speed;    // the characters per second shown
    int bar;       // the bar's width inside its brackets
};

// The sending state: "sending " [bar] " 45%" "  11404 CPS" "  0:13 left",
// counted generously (a six-digit speed, a time left of ten minutes or more).
constexpr size_t kStateWithoutBar = 8 + 2 + 1 + 4 + 2 + 10;
constexpr size_t kSpeedWidth = 2 + 10;
constexpr size_t kLeastDevice = 6;
constexpr size_t kShortName = 8;
constexpr size_t kLeastName = 3;
constexpr int kLeastBar = 4;

// As the width runs out: the device column narrows (its end kept), the
// speed goes, the device goes, the name is shortened, the bar narrows, the
// name is shortened further. State, bar, per cent and time left stay.
LiveLayout liveLayout(size_t name, size_t device, int width)
{
    const size_t full = kStateWithoutBar + kRackBarWidth;
    if (width <= 0)
        return {name, device, true, kRackBarWidth};
    const auto w = static_cast<size_t>(width);
    if (name + 2 + device + 2 + full + kSpeedWidth <= w)
        return {name, device, true, kRackBarWidth};
    if (name + 2 + kLeastDevice + 2 + full + kSpeedWidth <= w)
        return {name, w - name - 4 - full - kSpeedWidth, true, kRackBarWidth};
    if (name + 2 + kLeastDevice + 2 + full <= w)
        return {name, kLeastDevice, false, kRackBarWidth};
    if (name + 2 + full <= w)
        return {name, 0, false, kRackBarWidth};
    const size_t shortName = std::min(name, kShortName);
    if (shortName + 2 + full <= w)
        return {w - 2 - full, 0, false, kRackBarWidth};
    if (shortName + 2 + kStateWithoutBar + kLeastBar <= w)
        return {shortName, 0, false, static_cast<int>(w - shortName - 2 - kStateWithoutBar)};
    const size_t room = w > 2 + kStateWithoutBar + kLeastBar ? w - 2 - kStateWithoutBar - kLeastBar : 0;
    return {std::min(name, std::max(room, kLeastName)), 0, false, kLeastBar};
}

// `s` in at most `width` characters: a longer one keeps its start and its
// end (a by-id name's maker and serial number) around a "~".
std::string shortenedInTheMiddle(const std::string &s, size_t width)
{
    if (s.size() <= width)
        return s;
    if (width < 3)
        return s.substr(0, width);
    const size_t tail = (width - 1) / 2;
    const size_t head = width - 1 - tail;
    return s.substr(0, head) + "~" + s.substr(s.size() - tail);
}

} // namespace

bool applyRunObject(RackPortView &v, const QJsonObject &o)
{
    const QString event = o.value("event").toString();
    if (event != "error")
        v.heard = true;
    if (event == "stage") {
        const std::optional<FlashStage> told = stageFromKey(o.value("stage").toString());
        if (v.stage == Stage::Done || !told)
            return false;
        if (const std::optional<ModemState> modem = modemStateFromKey(o.value("modem_state").toString()))
            v.modemAtStage = modem;
        if (*told == FlashStage::Uploading)
            v.fileAnnounced = true;
        // Progress already under way keeps its bar until the upload ends.
        const Stage next = viewStage(*told);
        if (next == v.stage || (v.stage == Stage::Sending && next == Stage::FlashMode))
            return false;
        v.stage = next;
        return true;
    }
    if (event == "progress") {
        if (v.stage == Stage::Done)
            return false;
        v.stage = Stage::Sending;
        v.percent = o.value("percent").toInt();
        v.cps = static_cast<long long>(o.value("cps").toDouble());
        v.remainingS = static_cast<long long>(o.value("remaining_s").toDouble());
        return true;
    }
    if (event == "error") {
        v.lastError = localString(o.value("message"));
        return false;
    }
    if (event == "result") {
        finish(v);
        v.exitCode = exitCodeNumbered(o.value("exit_code").toInt(exitNumber(ExitCode::RunError))).value_or(ExitCode::RunError);
        v.seconds = o.value("seconds").toDouble();
        v.interrupted = o.value("interrupted").toBool();
        v.modem = modemStateFromKey(o.value("modem_state").toString());
        v.identificationBefore = localString(o.value("identification_before"));
        v.identificationAfter = localString(o.value("identification_after"));
        v.verified = *v.exitCode == ExitCode::Success && !v.identificationAfter.empty();
        if (const QJsonValue recorded = o.value("recorded"); recorded.isBool())
            v.recorded = recorded.toBool();
        return true;
    }
    return false;
}

void applyRunEnd(RackPortView &v, int code, bool crashed)
{
    if (v.exitCode && !crashed)
        return;
    // A run that ended without saying how it came out is an unexpected
    // error, whatever its status; the last stage it reported tells what it
    // left the modem in.
    if (!v.exitCode) {
        finish(v);
        v.endedWithoutResult = true;
        v.killed = crashed;
        // A run that told no stage never got as far as its probe.
        v.modem = v.modemAtStage.value_or(ModemState::Untouched);
    }
    v.exitCode = crashed || !v.exitCode ? ExitCode::RunError : exitCodeNumbered(code).value_or(ExitCode::RunError);
}

RackOutcome outcomeOf(const RackPortView &v) { return RackOutcome(v.exitCode.value_or(ExitCode::RunError), v.modem); }

std::vector<RackOutcome> outcomesOf(const std::vector<RackPortView> &views)
{
    std::vector<RackOutcome> outcomes;
    for (const RackPortView &v : views)
        outcomes.push_back(outcomeOf(v));
    return outcomes;
}

int rackSeverity(const RackOutcome &outcome)
{
    // Twice the place in the order, so that a refused flash mode with its
    // modem not back fits between two statuses.
    constexpr int n = static_cast<int>(std::size(kOrder));
    const auto rankOf = [](ExitCode code) {
        for (int k = 0; k < n; ++k) {
            if (kOrder[k] == code)
                return 2 * (n - k);
        }
        return 2 * (n + 1); // a status nobody expects: the most serious
    };
    if (outcome.code == ExitCode::FlashModeRefused && outcome.modem && modemNeedsAttention(*outcome.modem))
        return rankOf(kRefusedInBootLoaderAbove) + 1;
    return rankOf(outcome.code);
}

ExitCode rackExitCode(const std::vector<RackOutcome> &outcomes, int signal)
{
    if (signal != 0)
        return interruptedExitCode(signal);
    std::optional<RackOutcome> worst;
    for (const RackOutcome &o : outcomes) {
        if (o.code == ExitCode::NoModem)
            continue;
        if (!worst || rackSeverity(o) > rackSeverity(*worst))
            worst = o;
    }
    return worst ? worst->code : ExitCode::NoModem;
}

ExitCode stationExitCode(const std::vector<RackOutcome> &outcomes, int signal, bool cutShort)
{
    if (cutShort && signal != 0)
        return interruptedExitCode(signal);
    const ExitCode code = rackExitCode(outcomes, 0);
    return code == ExitCode::NoModem ? ExitCode::Success : code;
}

std::string rackCountLine(const std::vector<RackPortView> &ports)
{
    const auto [flashed, failed, foreign, interrupted, running] = countsOf(ports);
    std::string line;
    const auto part = [&line](int n, const char *what) {
        if (n == 0)
            return;
        if (!line.empty())
            line += ", ";
        line += std::to_string(n) + " " + what;
    };
    part(flashed, "flashed");
    part(failed, "failed");
    part(interrupted, "interrupted");
    part(foreign, "not this family");
    part(running, "not ended");
    return line.empty() ? "no ports" : line;
}

std::string shortDevice(const std::string &path)
{
    std::string s = byIdNameOf(path);
    if (!s.empty()) {
        if (s.rfind("usb-", 0) == 0)
            s = s.substr(4);
        if (const auto ifPart = s.rfind("-if"); ifPart != std::string::npos && s.find("-port", ifPart) != std::string::npos)
            s.resize(ifPart);
        return s;
    }
    if (path.rfind("/dev/", 0) == 0)
        return path.substr(5);
    return path;
}

std::string stageText(const RackPortView &v)
{
    switch (v.stage) {
    case Stage::Probing: return "probing";
    case Stage::FlashMode: return "flash mode";
    case Stage::Sending: return "sending";
    case Stage::Verdict: return "verdict";
    case Stage::Restarted: return "restarted";
    case Stage::Verifying: return "verifying";
    case Stage::Done: return resultText(v);
    }
    return "";
}

std::string resultText(const RackPortView &v)
{
    if (!v.exitCode)
        return "not ended";
    const ExitCode code = *v.exitCode;
    // The words of its result's word (runResultOf), as --history shows them.
    if (code == ExitCode::Success || code == ExitCode::NoModem)
        return cli::resultText(runResultOf(v));
    const bool attention = v.modem && stateSaidBeside(code, *v.modem);
    // A run that never started says nothing of a stage: its error says why.
    if (v.endedWithoutResult && !v.killed && !v.heard)
        return describeExitCode(ExitCode::RunError);
    if (v.endedWithoutResult) {
        std::string what = v.killed ? "killed " : "ended without a result ";
        what += stagePhrase(v);
        return v.modem ? what + ": " + describeModemState(*v.modem) : what;
    }
    if (isInterruption(code))
        return attention ? std::string("interrupted ") + stagePhrase(v) + ": " + describeModemState(*v.modem)
                         : "interrupted";
    return attention ? std::string(describeExitCode(code)) + ": " + describeModemState(*v.modem)
                     : describeExitCode(code);
}

RunResult runResultOf(const RackPortView &v)
{
    return runResult(v.exitCode.value_or(ExitCode::RunError), v.verified, v.modem && inBootLoader(*v.modem));
}

std::string rackLiveLine(const RackPortView &v, size_t nameWidth, size_t deviceWidth, int width)
{
    const LiveLayout layout = liveLayout(nameWidth, deviceWidth, width);
    std::string line = padded(shortenedInTheMiddle(visibleText(v.name), layout.name), layout.name) + "  ";
    if (layout.device > 0) {
        // Its end is kept: that is where an adapter's serial number is.
        std::string device = visibleText(shortDevice(v.device));
        if (device.size() > layout.device)
            device = "~" + device.substr(device.size() - (layout.device - 1));
        line += padded(device, layout.device) + "  ";
    }
    if (v.stage == Stage::Sending) {
        line += "sending " + progressBar(v.percent, layout.bar) + " " + rightAligned(std::to_string(v.percent) + "%", 4);
        if (layout.speed)
            line += "  " + std::to_string(v.cps) + " CPS";
        line += "  " + minutes(v.remainingS) + " left";
    } else if (v.stage == Stage::Done) {
        line += resultText(v) + " (" + secondsText(v.seconds) + " s)";
        if (v.recorded == false)
            line += " " + std::string(kNotRecorded);
        if (v.verified)
            line += ": " + visibleText(v.identificationAfter);
    } else {
        line += stageText(v);
    }
    if (width > 0 && line.size() > static_cast<size_t>(width))
        line.resize(static_cast<size_t>(width));
    return line;
}

std::string rackPlainLine(const RackPortView &v)
{
    std::string line = v.name + ": ";
    if (v.stage == Stage::Sending)
        return line + "sending " + std::to_string(v.percent) + "%, " + std::to_string(v.cps) + " CPS, "
            + minutes(v.remainingS) + " left";
    if (v.stage == Stage::Done) {
        line += resultText(v) + " (exit code " + std::to_string(exitNumber(v.exitCode.value_or(ExitCode::RunError))) + ", "
            + secondsText(v.seconds) + " s)";
        if (!v.lastError.empty() && v.exitCode != ExitCode::Success && v.exitCode != ExitCode::NoModem)
            line += ": " + v.lastError;
        if (v.recorded == false)
            line += " " + std::string(kNotRecorded);
        return line;
    }
    return line + stageText(v);
}

std::vector<std::string> rackSummaryTable(const std::vector<RackPortView> &ports)
{
    struct Row {
        std::string port, device, ident, result, seconds;
    };
    std::vector<Row> rows{{"Port", "Device", "Identification before -> after", "Result", "Seconds"}};
    for (const RackPortView &p : ports) {
        const std::string before = p.identificationBefore.empty() ? "-" : p.identificationBefore;
        std::string ident = before;
        if (!p.identificationAfter.empty())
            ident += " -> " + p.identificationAfter;
        // Escaped before the columns are measured.
        rows.push_back({visibleText(p.name), visibleText(shortDevice(p.device)), visibleText(ident), resultText(p),
                        secondsText(p.seconds)});
    }
    size_t w[4] = {};
    for (const Row &r : rows) {
        w[0] = std::max(w[0], r.port.size());
        w[1] = std::max(w[1], r.device.size());
        w[2] = std::max(w[2], r.ident.size());
        w[3] = std::max(w[3], r.result.size());
    }
    std::vector<std::string> lines;
    for (const Row &r : rows) {
        lines.push_back(padded(r.port, w[0]) + "  " + padded(r.device, w[1]) + "  " + padded(r.ident, w[2]) + "  "
                        + padded(r.result, w[3]) + "  " + r.seconds);
    }
    return lines;
}

QJsonObject rackSummaryObject(const std::vector<RackPortView> &ports, ExitCode exitCode, double seconds, int signal)
{
    const Counts counts = countsOf(ports);
    QJsonArray rows;
    for (const RackPortView &p : ports) {
        rows.append(QJsonObject{
            {"port", localText(p.name)},
            {"device", localText(p.device)},
            {"identification_before", textOrNull(p.identificationBefore)},
            {"identification_after", textOrNull(p.identificationAfter)},
            {"result", QString::fromLatin1(resultWord(runResultOf(p)))},
            {"text", QString::fromStdString(resultText(p))},
            {"modem_state", p.modem ? QJsonValue(modemStateKey(*p.modem)) : QJsonValue()},
            {"exit_code", exitNumber(p.exitCode.value_or(ExitCode::RunError))},
            {"seconds", p.seconds},
            {"recorded", p.recorded ? QJsonValue(*p.recorded) : QJsonValue()},
        });
    }
    return QJsonObject{
        {"event", "summary"},
        {"command", "all"},
        {"ports", rows},
        {"flashed", counts.flashed},
        // A run not ended by now never will: it failed.
        {"failed", counts.failed + counts.running},
        {"not_this_family", counts.foreign},
        {"interrupted_runs", counts.interrupted},
        {"count", QString::fromStdString(rackCountLine(ports))},
        {"seconds", std::round(seconds * 1000.0) / 1000.0},
        {"interrupted", signal != 0},
        {"exit_code", exitNumber(exitCode)},
    };
}

} // namespace vf::cli
