#include "rack_view.h"

#include "cli_output.h"
#include "progress_report.h"

#include "app/control/exit_codes.h"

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

std::string text(const QJsonValue &v) { return v.isString() ? v.toString().toLocal8Bit().toStdString() : std::string(); }

bool startsWith(const QString &line, const char *prefix) { return line.startsWith(QLatin1String(prefix)); }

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
constexpr int kOrder[] = {RunError,
                          interruptedExitCode(SIGHUP),
                          interruptedExitCode(SIGINT),
                          interruptedExitCode(SIGTERM),
                          BadArguments,
                          FirmwareRejected,
                          UploadFailed,
                          PortUnavailable,
                          VerdictNotSuccessful,
                          NoVerdict,
                          CodeNotStarted,
                          DidNotComeBack,
                          FlashModeRefused,
                          NoModem,
                          Success};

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
        else if (*p.exitCode == Success)
            ++c.flashed;
        else if (*p.exitCode == NoModem)
            ++c.foreign;
        else if (p.interrupted || *p.exitCode > 128)
            ++c.interrupted;
        else
            ++c.failed;
    }
    return c;
}

// A text for JSON: null when there is none.
QJsonValue textOrNull(const std::string &text) { return text.empty() ? QJsonValue() : QJsonValue(localText(text)); }

} // namespace

bool applyRunObject(RackPortView &v, const QJsonObject &o)
{
    const QString event = o.value("event").toString();
    if (event == "log") {
        const QString line = o.value("line").toString();
        Stage next = v.stage;
        if (startsWith(line, "Entering FLASH mode") || startsWith(line, "Programming FLASHROM"))
            next = Stage::FlashMode;
        else if (startsWith(line, "Flash file upload sent successfully") || startsWith(line, "Checking modem integrity"))
            next = Stage::Verdict;
        else if (startsWith(line, "Modem responded correctly"))
            next = Stage::Restarted;
        if (next == v.stage || v.stage == Stage::Done)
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
    if (event == "verify" || event == "probe_after") {
        v.stage = Stage::Verifying;
        return true;
    }
    if (event == "error") {
        v.lastError = text(o.value("message"));
        return false;
    }
    if (event == "result") {
        v.stage = Stage::Done;
        v.exitCode = o.value("exit_code").toInt(RunError);
        v.seconds = o.value("seconds").toDouble();
        v.interrupted = o.value("interrupted").toBool();
        v.leftInBootLoader = o.value("left_in_boot_loader").toBool();
        v.identificationBefore = text(o.value("identification_before"));
        v.identificationAfter = text(o.value("identification_after"));
        v.verified = *v.exitCode == Success && !v.identificationAfter.empty();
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
    v.stage = Stage::Done;
    // A run that ended without saying how it came out is an unexpected
    // error, whatever its status.
    v.exitCode = crashed || !v.exitCode ? RunError : code;
}

int rackSeverity(int code)
{
    constexpr int n = static_cast<int>(std::size(kOrder));
    for (int k = 0; k < n; ++k) {
        if (kOrder[k] == code)
            return n - k;
    }
    return n + 1; // a status nobody expects: the most serious
}

int rackExitCode(const std::vector<int> &codes, int signal)
{
    if (signal != 0)
        return interruptedExitCode(signal);
    int worst = NoModem;
    for (const int code : codes) {
        if (code == NoModem)
            continue;
        if (worst == NoModem || rackSeverity(code) > rackSeverity(worst))
            worst = code;
    }
    return worst;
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
    std::string s = path;
    if (const auto byId = s.find("/serial/by-id/"); byId != std::string::npos) {
        s = s.substr(byId + 14);
        if (s.rfind("usb-", 0) == 0)
            s = s.substr(4);
        if (const auto ifPart = s.rfind("-if"); ifPart != std::string::npos && s.find("-port", ifPart) != std::string::npos)
            s.resize(ifPart);
        return s;
    }
    if (s.rfind("/dev/", 0) == 0)
        return s.substr(5);
    return s;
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
    return resultWords(*v.exitCode, v.verified, v.leftInBootLoader);
}

std::string rackLiveLine(const RackPortView &v, size_t nameWidth, size_t deviceWidth, int width)
{
    // The state needs about this much ("sending [....]  45%  11404 CPS
    // 0:13 left"); the device column gives way to it, keeping the end of
    // the device's name (where an adapter's serial number is).
    constexpr size_t kStateWidth = 50;
    if (width > 0) {
        const size_t room = static_cast<size_t>(width) > nameWidth + 4 + kStateWidth
            ? static_cast<size_t>(width) - nameWidth - 4 - kStateWidth : 0;
        deviceWidth = std::min(deviceWidth, std::max<size_t>(room, 6));
    }
    std::string device = shortDevice(v.device);
    if (device.size() > deviceWidth)
        device = "~" + device.substr(device.size() - (deviceWidth - 1));
    std::string line = padded(v.name, nameWidth) + "  " + padded(device, deviceWidth) + "  ";
    if (v.stage == Stage::Sending) {
        line += "sending " + progressBar(v.percent, kRackBarWidth) + " " + rightAligned(std::to_string(v.percent) + "%", 4)
            + "  " + std::to_string(v.cps) + " CPS  " + minutes(v.remainingS) + " left";
    } else if (v.stage == Stage::Done) {
        line += resultText(v) + " (" + secondsText(v.seconds) + " s)";
        if (v.recorded == false)
            line += " " + std::string(kNotRecorded);
        if (v.verified)
            line += ": " + v.identificationAfter;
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
        line += resultText(v) + " (exit code " + std::to_string(v.exitCode.value_or(RunError)) + ", "
            + secondsText(v.seconds) + " s)";
        if (!v.lastError.empty() && v.exitCode != Success && v.exitCode != NoModem)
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
        rows.push_back({p.name, shortDevice(p.device), ident, resultText(p), secondsText(p.seconds)});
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

QJsonObject rackSummaryObject(const std::vector<RackPortView> &ports, int exitCode, double seconds, int signal)
{
    const Counts counts = countsOf(ports);
    QJsonArray rows;
    for (const RackPortView &p : ports) {
        rows.append(QJsonObject{
            {"port", localText(p.name)},
            {"device", localText(p.device)},
            {"identification_before", textOrNull(p.identificationBefore)},
            {"identification_after", textOrNull(p.identificationAfter)},
            {"result", QString::fromStdString(resultText(p))},
            {"exit_code", p.exitCode.value_or(RunError)},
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
        {"exit_code", exitCode},
    };
}

} // namespace vf::cli
