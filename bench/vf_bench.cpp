// Measurements of the utility, each printed as "key=value" lines for
// bench/run to put into its table. The utility's side of every measurement
// runs in a child process of its own (this program started again with a
// child-* command), so its CPU time and peak memory are the utility's alone;
// the simulated modem stays in the parent.
//
//   vf-bench upload --via engine|window|cat --speed BPS --size BYTES [--sim-speed BPS]
//   vf-bench discovery
//   vf-bench latency [--count N]
//   vf-bench empty-window            (the reference window for the launch time)
#include "app/flash1.h"
#include "modem/event_wait.h"
#include "modem/modem_commands.h"
#include "modem/serial_line.h"
#include "platform/error_box.h"
#include "sim/pty_endpoint.h"
#include "sim/sim_modem.h"
#include "upload/ascii_transfer.h"
#include "upload/protocol_status.h"
#include "upload/status_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace vf;

namespace {

using Args = std::map<std::string, std::string>;

double monoSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Times the process went to sleep waiting (voluntary context switches).
long wakeups()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw;
}

double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage ru{};
    getrusage(who, &ru);
    const auto secs = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// Peak resident set of this process, KiB.
long vmHwmKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

Args parseArgs(int argc, char **argv, int from)
{
    Args args;
    for (int i = from; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key.rfind("--", 0) == 0)
            key = key.substr(2);
        args[key] = argv[i + 1];
    }
    return args;
}

long argLong(const Args &args, const std::string &key, long fallback)
{
    const auto it = args.find(key);
    return it == args.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

std::string argStr(const Args &args, const std::string &key, const std::string &fallback = {})
{
    const auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

void put(const std::string &key, const std::string &value)
{
    std::printf("%s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

void put(const std::string &key, double value, int decimals = 3)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    put(key, std::string(buf));
}

// Firmware with what must go out untranslated: CR, LF, Ctrl-Z, NUL, 0xFF.
std::string firmwareBytes(size_t size)
{
    std::mt19937 rng(20240611);
    std::string bytes(size, '\0');
    for (auto &b : bytes)
        b = static_cast<char>(rng() & 0xFF);
    for (size_t i = 0; i + 2 < size; i += 4093) {
        bytes[i] = '\r';
        bytes[i + 1] = '\n';
        bytes[i + 2] = 26;
    }
    return bytes;
}

std::string makeScratchDir()
{
    char tmpl[] = "/tmp/vf-bench-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return dir;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void removeTree(const std::string &dir)
{
    const std::string cmd = "rm -rf '" + dir + "'";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
}

// Environment for a child: ours, with COM1..COM4 pointing where we say
// (a port we do not set gets a path that does not exist, so no real serial
// port is ever touched).
std::vector<std::string> childEnv(const std::vector<std::string> &ports, const std::string &dir)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("VINTRELLE_COM", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env.push_back(s);
    }
    for (size_t i = 0; i < 4; ++i) {
        const std::string path = i < ports.size() && !ports[i].empty() ? ports[i] : dir + "/no-such-port";
        env.push_back("VINTRELLE_COM" + std::to_string(i + 1) + "=" + path);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

struct ChildResult {
    Args values;
    int status = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0; // whole child, from wait4
};

// Runs argv with envp, collects its "key=value" lines from stdout.
ChildResult runChild(const std::vector<std::string> &argv, const std::vector<std::string> &envp)
{
    ChildResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : envp)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    pid_t pid = -1;
    const double t0 = monoSeconds();
    const int rc = posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "spawn %s: %s\n", av[0], std::strerror(rc));
        ::close(pipeFds[0]);
        return result;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    rusage ru{};
    wait4(pid, &result.status, 0, &ru);
    result.wallSeconds = monoSeconds() - t0;
    result.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
                        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            result.values[line.substr(0, eq)] = line.substr(eq + 1);
        else
            std::fprintf(stderr, "child: %s\n", line.c_str());
    }
    return result;
}

// Line utilisation from the modem's side: the characters read after the
// first portion, over the time between the first and the last portion, as a
// share of speed / 10 characters per second.
double utilisation(const std::vector<sim::FirmwareArrival> &arrivals, int speed)
{
    if (arrivals.size() < 2)
        return 0;
    size_t bytes = 0;
    for (size_t i = 1; i < arrivals.size(); ++i)
        bytes += arrivals[i].count;
    const double span = static_cast<double>(arrivals.back().atMs - arrivals.front().atMs) / 1000.0;
    if (span <= 0)
        return 0;
    return 100.0 * static_cast<double>(bytes) / span / (speed / 10.0);
}

// --- the utility's side -----------------------------------------------------

// The line and the transfer engine alone: "AT{A}" to a modem waiting in its
// boot loader, the file, the verdict.
int childEngine(const Args &args)
{
    int argc = 1;
    char name[] = "vf-bench-child";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::string file = argStr(args, "file");

    SerialLine line;
    line.SetPortNumber(1);
    line.SetPortSpeed(static_cast<int32_t>(argLong(args, "speed", 115200)));
    line.OpenPort();
    line.SendText("AT{A}\r");
    if (line.WaitForReplies("Prog HEX", 5 * 18) != 1) {
        put("error", std::string("no Prog HEX"));
        return 1;
    }

    AsciiTransfer xfer;
    xfer.setComPort(&line);
    xfer.setFileName(file);
    xfer.setFileMask(file);
    int finish = 1;
    double finishedAt = 0;
    QEventLoop loop;
    QObject::connect(&xfer, &AsciiTransfer::ProtocolFinish, &loop, [&](qint16 code) {
        finishedAt = monoSeconds();
        finish = code;
        loop.quit();
    });
    const double cpu0 = cpuSeconds();
    const double t0 = monoSeconds();
    xfer.StartSending();
    loop.exec();
    const double wall = monoSeconds() - t0;
    const double cpu = cpuSeconds() - cpu0;
    const int verdict = line.WaitForReplies("Program was successful^No RX data timeout", 30 * 18);
    line.ClosePort();

    put("finish", std::to_string(finish));
    put("sent_mono", finishedAt, 6);
    put("verdict", std::to_string(verdict));
    put("upload_wall_s", wall);
    put("upload_cpu_s", cpu, 4);
    put("vmhwm_kib", std::to_string(vmHwmKiB()));
    return 0;
}

// Waits in the event loop until `done` holds, looking only when the window's
// event log changes (and at the deadline): a polling timer would wake the
// process and be counted as the utility's CPU.
bool waitForLog(TForm1 &form, const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    // Queued: the handler that wrote the line finishes first.
    QObject::connect(form.Memo1, &QPlainTextEdit::textChanged, &loop, [&] {
        QMetaObject::invokeMethod(&loop, [&] {
            if (done())
                loop.quit();
        }, Qt::QueuedConnection);
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    loop.exec();
    return done();
}

bool atRest(TForm1 &form)
{
    const auto s = form.state().RunState;
    return (s == 20 || s == 99) && !form.Timer1->isActive();
}

// The window's status display, recording what it shows: when it was shown
// and hidden (and the CPU spent meanwhile), and "Bytes transferred" at every
// refresh, each with the moment (CLOCK_MONOTONIC) it was put on screen.
class RecordingDisplay final : public StatusDisplay {
public:
    explicit RecordingDisplay(TForm1 &form)
        : form_(form),
          bytes_(form.ApdProtocolStatus1().display()->findChild<QLabel *>(QStringLiteral("psBytesTransferred")))
    {
    }
    void UpdateDisplay(bool first, bool last) override
    {
        form_.ApdProtocolStatus1().UpdateDisplay(first, last);
        const double now = monoSeconds();
        if (first) {
            shownAt = now;
            cpuAtShow = cpuSeconds();
        }
        if (last) {
            hiddenAt = now;
            cpuAtHide = cpuSeconds();
            return;
        }
        if (bytes_ != nullptr)
            samples.emplace_back(now, bytes_->text().toLongLong());
    }

    double shownAt = 0, hiddenAt = 0, cpuAtShow = 0, cpuAtHide = 0;
    std::vector<std::pair<double, long long>> samples;

private:
    TForm1 &form_;
    QLabel *bytes_;
};

// The real window: discovery finds the modem on COM1, FLASH! sends the file
// with the status window shown. Nothing polls: the harness looks when the
// event log changes, so every wake-up counted is the utility's.
int childWindow(const Args &args)
{
    int argc = 1;
    char name[] = "vf-bench-child";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ErrorBox::setRecording(true);
    if (chdir(argStr(args, "dir").c_str()) != 0)
        return 2;
    const long size = argLong(args, "size", 0);
    const long speed = argLong(args, "speed", 115200);

    TForm1 form;
    form.show();
    if (!waitForLog(form, [&] { return atRest(form); }, 60000)) {
        put("error", std::string("discovery did not rest"));
        return 1;
    }
    form.ComboBox1->setEditText(QString::number(speed));
    form.ComboBox2->setEditText(QStringLiteral("fw.hex"));
    if (!form.Button2->isEnabled()) {
        put("error", std::string("FLASH! disabled"));
        return 1;
    }
    RecordingDisplay display(form);
    form.ApdProtocol1().setStatusDisplay(&display);
    double sentAt = 0;
    QObject::connect(form.Memo1, &QPlainTextEdit::textChanged, [&] {
        if (sentAt == 0 && form.eventLog().endsWith(QStringLiteral("Flash file upload sent successfully!")))
            sentAt = monoSeconds();
    });

    const double cpu0 = cpuSeconds();
    const double t0 = monoSeconds();
    form.Button2->click();
    const int timeoutMs = static_cast<int>(std::min<double>(3.0e6, 1000.0 * (60 + 2.0 * size / (speed / 10.0))));
    const bool done = waitForLog(
        form, [&] { return form.eventLog().endsWith(QStringLiteral("Complete!")) && form.state().RunState == 99; },
        timeoutMs);
    const double wall = monoSeconds() - t0;
    const double cpu = cpuSeconds() - cpu0;
    form.ApdProtocol1().setStatusDisplay(&form.ApdProtocolStatus1());
    const QStringList log = form.eventLog();
    put("complete", std::to_string(done ? 1 : 0));
    put("log_tail", log.mid(std::max<qsizetype>(0, log.size() - 5)).join(" | ").toStdString());
    put("status_window_seen", std::to_string(display.shownAt > 0 ? 1 : 0));
    put("flash_wall_s", wall);
    put("flash_cpu_s", cpu, 4);
    put("sent_mono", sentAt, 6);
    if (display.hiddenAt > display.shownAt) {
        put("window_upload_wall_s", display.hiddenAt - display.shownAt);
        put("window_upload_cpu_s", display.cpuAtHide - display.cpuAtShow, 4);
    }
    std::string samples;
    for (const auto &[at, bytes] : display.samples) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.6f:%lld", samples.empty() ? "" : ";", at, bytes);
        samples += buf;
    }
    put("status_samples", samples);
    put("vmhwm_kib", std::to_string(vmHwmKiB()));
    if (!ErrorBox::recorded().isEmpty())
        put("error_box", ErrorBox::recorded().join(" | ").toStdString());
    return 0;
}

// Discovery in the real window with four silent ports, from the first probe
// to rest. The window's first paint (fonts found and loaded, every control
// drawn) belongs to the launch and is measured on its own. Then, as
// references, the same window resting for as long, and the process idling in
// its event loop without a window.
int childDiscovery(const Args &)
{
    int argc = 1;
    char name[] = "vf-bench-child";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ErrorBox::setRecording(true);
    double wall = 0, cpu = 0;
    {
        TForm1 form;
        const double cpuShow = cpuSeconds();
        form.show();
        QCoreApplication::processEvents(); // the first paint; the first probe is 200 ms away
        put("first_paint_cpu_ms", 1000.0 * (cpuSeconds() - cpuShow), 1);
        const double cpu0 = cpuSeconds();
        const double t0 = monoSeconds();
        const long sleeps0 = wakeups();
        if (!waitForLog(form, [&] { return atRest(form); }, 60000)) {
            put("error", std::string("discovery did not rest"));
            return 1;
        }
        wall = monoSeconds() - t0;
        cpu = cpuSeconds() - cpu0;
        put("wakeups", std::to_string(wakeups() - sleeps0));
        put("run_state", std::to_string(form.state().RunState));

        QEventLoop resting;
        QTimer::singleShot(static_cast<int>(wall * 1000), Qt::PreciseTimer, &resting, &QEventLoop::quit);
        const double cpu1 = cpuSeconds();
        const double t1 = monoSeconds();
        resting.exec();
        put("resting_wall_s", monoSeconds() - t1);
        put("resting_cpu_s", cpuSeconds() - cpu1, 4);
    }
    put("discovery_wall_s", wall);
    put("discovery_cpu_s", cpu, 4);

    QEventLoop idle;
    QTimer::singleShot(static_cast<int>(wall * 1000), Qt::PreciseTimer, &idle, &QEventLoop::quit);
    const double cpu0 = cpuSeconds();
    const double t0 = monoSeconds();
    idle.exec();
    put("idle_wall_s", monoSeconds() - t0);
    put("idle_cpu_s", cpuSeconds() - cpu0, 4);
    return 0;
}

// --- the parent's side --------------------------------------------------------

std::string selfPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "/proc/self/exe";
    buf[n] = '\0';
    return buf;
}

// The reference: `cat FILE > the-pty` once the boot loader takes firmware.
ChildResult catReference(const std::string &slave, const std::string &file)
{
    ChildResult result;
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open slave");
        return result;
    }
    const std::string cmd = "AT{A}\r";
    [[maybe_unused]] const ssize_t w = ::write(fd, cmd.data(), cmd.size());
    std::string seen;
    const double deadline = monoSeconds() + 5;
    while (seen.find("Prog HEX") == std::string::npos && monoSeconds() < deadline) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            seen.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (seen.find("Prog HEX") == std::string::npos) {
        result.values["error"] = "no Prog HEX";
        return result;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    return runChild({"/bin/sh", "-c", "cat '" + file + "' > '" + slave + "'"}, env);
}

int parentUpload(const Args &args)
{
    const std::string via = argStr(args, "via", "engine");
    const int speed = static_cast<int>(argLong(args, "speed", 115200));
    const int simSpeed = static_cast<int>(argLong(args, "sim-speed", speed));
    const auto size = static_cast<size_t>(argLong(args, "size", 1 << 20));
    const std::string prefix = argStr(args, "key", "upload." + via + "." + std::to_string(speed));

    const std::string dir = makeScratchDir();
    const std::string file = dir + "/fw.hex";
    std::string firmware = firmwareBytes(size);
    writeFile(file, firmware);

    sim::Behaviour b;
    b.kind = via == "window" ? sim::Kind::CommandMode : sim::Kind::BootLoader;
    b.lineSpeed = simSpeed;
    b.expectedFirmware = firmware;
    sim::SimModem modem(b);

    ChildResult child;
    if (via == "cat") {
        child = catReference(modem.slavePath(), file);
        // cat's "sent": the moment it has written everything and ended.
        child.values["sent_mono"] = std::to_string(monoSeconds());
        child.values["upload_wall_s"] = std::to_string(child.wallSeconds);
        child.values["upload_cpu_s"] = std::to_string(child.cpuSeconds);
    } else {
        const std::string cmd = via == "window" ? "child-window" : "child-engine";
        child = runChild({selfPath(), cmd, "--file", file, "--dir", dir, "--speed", std::to_string(speed), "--size",
                          std::to_string(size)},
                         childEnv({modem.slavePath()}, dir));
    }
    // The verdict comes once every byte is in.
    modem.waitUntil([&](const sim::ModemModel &m) { return m.firmware().size() >= size; },
                    std::chrono::seconds(10));
    const std::string got = modem.firmware();
    const bool exact = got == firmware;
    firmware.clear();
    firmware.shrink_to_fit();

    put(prefix + ".bytes", std::to_string(got.size()));
    put(prefix + ".byte_exact", std::to_string(exact ? 1 : 0));
    const auto arrivals = modem.firmwareArrivals();
    put(prefix + ".utilisation_pct", utilisation(arrivals, simSpeed), 3);
    // Why time was lost: a read that got less than one pacing period's worth
    // found the pty (nearly) empty, so the writer fell behind; a read at the
    // budget's ceiling (two periods) came late, so the modem's thread fell
    // behind and the line idled on its side.
    const double perPeriod = simSpeed / 10.0 * 0.005;
    size_t starved = 0, late = 0;
    for (size_t i = 1; i + 1 < arrivals.size(); ++i) {
        if (static_cast<double>(arrivals[i].count) < std::floor(perPeriod))
            ++starved;
        else if (static_cast<double>(arrivals[i].count) >= std::floor(2 * perPeriod))
            ++late;
    }
    put(prefix + ".reads", std::to_string(arrivals.size()));
    put(prefix + ".starved_reads", std::to_string(starved));
    put(prefix + ".late_reads", std::to_string(late));

    // Arrival moments on CLOCK_MONOTONIC, the clock of the child's figures
    // (whole milliseconds, as the modem notes them).
    const double epoch = std::chrono::duration<double>(modem.epoch().time_since_epoch()).count();
    const auto arrivedAt = [&](const sim::FirmwareArrival &a) { return epoch + static_cast<double>(a.atMs) / 1000.0; };
    const double charsPerSecond = simSpeed / 10.0;
    if (const double sentAt = std::strtod(argStr(child.values, "sent_mono", "0").c_str(), nullptr);
        sentAt > 0 && !arrivals.empty()) {
        // Positive: "sent" came after the modem had the last character.
        put(prefix + ".sent_after_last_char_ms", 1000.0 * (sentAt - arrivedAt(arrivals.back())), 1);
    }
    // "Bytes transferred" against what the modem had at the moment it was
    // shown: the largest lead and the largest lag, in characters.
    if (const std::string samples = argStr(child.values, "status_samples"); !samples.empty()) {
        std::vector<std::pair<double, size_t>> received; // (moment, characters by then)
        size_t total = 0;
        for (const auto &a : arrivals) {
            total += a.count;
            received.emplace_back(arrivedAt(a), total);
        }
        long long ahead = 0, behind = 0;
        size_t count = 0;
        std::istringstream in(samples);
        std::string item;
        while (std::getline(in, item, ';')) {
            const auto colon = item.find(':');
            if (colon == std::string::npos)
                continue;
            const double at = std::strtod(item.substr(0, colon).c_str(), nullptr);
            const long long shown = std::strtoll(item.c_str() + colon + 1, nullptr, 10);
            const auto it = std::upper_bound(received.begin(), received.end(), at,
                                             [](double t, const auto &r) { return t < r.first; });
            const long long had = it == received.begin() ? 0 : static_cast<long long>(std::prev(it)->second);
            ahead = std::max(ahead, shown - had);
            behind = std::max(behind, had - shown);
            ++count;
        }
        put(prefix + ".status_samples_count", std::to_string(count));
        put(prefix + ".status_ahead_chars", std::to_string(ahead));
        put(prefix + ".status_behind_chars", std::to_string(behind));
        put(prefix + ".status_ahead_ms", 1000.0 * static_cast<double>(ahead) / charsPerSecond, 1);
        put(prefix + ".status_behind_ms", 1000.0 * static_cast<double>(behind) / charsPerSecond, 1);
    }
    if (via == "window") {
        // The run's fixed pauses: four ticks of the sequencer (FLASH! to the
        // checks, checks to the upload, finish to the verdict, verdict to the
        // end) and the dialogue's pauses (before ATGBOOT5, before AT{A},
        // after the verdict, before ATGM, after "Starting Modem Code").
        const double pauses = (4.0 * TForm1::kTimerInterval + 3.0 * cmd::PauseShort + cmd::PauseVerdict
                               + cmd::PauseStart) / 1000.0;
        const double lineTime = static_cast<double>(size) / charsPerSecond;
        const double flashWall = std::strtod(argStr(child.values, "flash_wall_s", "0").c_str(), nullptr);
        put(prefix + ".fixed_pauses_s", pauses, 1);
        put(prefix + ".line_time_s", lineTime, 1);
        if (flashWall > 0)
            put(prefix + ".run_ratio", flashWall / (lineTime + pauses), 4);
        const double upWall = std::strtod(argStr(child.values, "window_upload_wall_s", "0").c_str(), nullptr);
        const double upCpu = std::strtod(argStr(child.values, "window_upload_cpu_s", "0").c_str(), nullptr);
        if (upWall > 0)
            put(prefix + ".window_upload_cpu_pct", 100.0 * upCpu / upWall, 3);
    }
    for (const auto &[k, v] : child.values)
        if (k != "status_samples")
            put(prefix + "." + k, v);
    const double wall = std::strtod(argStr(child.values, via == "window" ? "flash_wall_s" : "upload_wall_s", "0").c_str(), nullptr);
    const double cpu = std::strtod(argStr(child.values, via == "window" ? "flash_cpu_s" : "upload_cpu_s", "0").c_str(), nullptr);
    if (wall > 0)
        put(prefix + ".cpu_pct", 100.0 * cpu / wall, 3);
    put(prefix + ".exit_status", std::to_string(child.status));
    removeTree(dir);
    return exact ? 0 : 1;
}

int parentDiscovery(const Args &)
{
    const std::string dir = makeScratchDir();
    sim::Behaviour silent;
    silent.kind = sim::Kind::Silent;
    std::vector<std::unique_ptr<sim::SimModem>> modems;
    std::vector<std::string> ports;
    for (int i = 0; i < 4; ++i) {
        modems.push_back(std::make_unique<sim::SimModem>(silent));
        ports.push_back(modems.back()->slavePath());
    }
    const ChildResult child = runChild({selfPath(), "child-discovery", "--dir", dir}, childEnv(ports, dir));
    for (const auto &[k, v] : child.values)
        put("discovery." + k, v);
    const auto num = [&](const char *k) { return std::strtod(argStr(child.values, k, "0").c_str(), nullptr); };
    if (num("discovery_wall_s") > 0)
        put("discovery.cpu_pct", 100.0 * num("discovery_cpu_s") / num("discovery_wall_s"), 3);
    if (num("idle_wall_s") > 0)
        put("discovery.idle_cpu_pct", 100.0 * num("idle_cpu_s") / num("idle_wall_s"), 3);
    if (num("resting_wall_s") > 0)
        put("discovery.resting_cpu_pct", 100.0 * num("resting_cpu_s") / num("resting_wall_s"), 3);
    removeTree(dir);
    return 0;
}

// --- reply latency ------------------------------------------------------------

// Writes one reply per request into the master, a few milliseconds after the
// request (so that the reader is asleep in its wait), and notes the moment of
// the write on CLOCK_MONOTONIC, taken just before the write call.
class ReplyWriter {
public:
    explicit ReplyWriter(int masterFd) : fd_(masterFd), thread_([this] { run(); }) {}
    ~ReplyWriter()
    {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void request()
    {
        {
            std::lock_guard lock(m_);
            ++requested_;
        }
        cv_.notify_all();
    }
    double writtenAt(size_t i)
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return times_.size() > i; });
        return times_[i];
    }

private:
    void run()
    {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> delayUs(2000, 9000);
        size_t done = 0;
        for (;;) {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || requested_ > done; });
                if (stop_)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
            static const char reply[] = "\r\nOK";
            const double t = monoSeconds();
            [[maybe_unused]] const ssize_t n = ::write(fd_, reply, sizeof reply - 1);
            {
                std::lock_guard lock(m_);
                times_.push_back(t);
            }
            cv_.notify_all();
            ++done;
        }
    }

    int fd_;
    std::mutex m_;
    std::condition_variable cv_;
    size_t requested_ = 0;
    bool stop_ = false;
    std::vector<double> times_;
    std::thread thread_;
};

void emitPercentiles(const std::string &prefix, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    const size_t n = ms.size();
    const size_t p99 = std::min(n - 1, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1);
    put(prefix + ".count", std::to_string(n));
    put(prefix + ".median_ms", ms[n / 2], 3);
    put(prefix + ".p99_ms", ms[p99], 3);
    put(prefix + ".max_ms", ms.back(), 3);
}

int latency(const Args &args)
{
    const auto count = static_cast<size_t>(argLong(args, "count", 250));
    sim::PtyEndpoint pty;
    setenv("VINTRELLE_COM1", pty.slavePath().c_str(), 1);
    int argc = 1;
    char name[] = "vf-bench";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    std::vector<double> utility, reference;
    {
        ReplyWriter writer(pty.masterFd());
        SerialLine line;
        line.SetPortNumber(1);
        line.OpenPort();
        for (size_t i = 0; i < count; ++i) {
            writer.request();
            const int hit = line.WaitForReplies("OK", 36);
            const double back = monoSeconds();
            if (hit != 1) {
                put("latency.error", std::string("no reply"));
                return 1;
            }
            utility.push_back((back - writer.writtenAt(i)) * 1000.0);
        }
        line.ClosePort();
    }
    {
        // The same replies taken by a plain poll() and read() on the slave.
        ReplyWriter writer(pty.masterFd());
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        for (size_t i = 0; i < count; ++i) {
            writer.request();
            bool seen = false;
            while (!seen) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 2000);
                char buf[64];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                seen = n > 0 && std::memchr(buf, 'K', static_cast<size_t>(n)) != nullptr;
            }
            reference.push_back((monoSeconds() - writer.writtenAt(i)) * 1000.0);
        }
        ::close(fd);
    }
    emitPercentiles("latency.utility", utility);
    emitPercentiles("latency.poll_read", reference);
    return 0;
}

// The smallest window of Qt: what the launch time of the real one is set against.
int emptyWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Empty reference window"));
    w.resize(492, 425);
    w.show();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s upload|discovery|latency|empty-window [--key value ...]\n", argv[0]);
        return 2;
    }
    const std::string cmd = argv[1];
    const Args args = parseArgs(argc, argv, 2);
    try {
        if (cmd == "upload")
            return parentUpload(args);
        if (cmd == "discovery")
            return parentDiscovery(args);
        if (cmd == "latency")
            return latency(args);
        if (cmd == "empty-window")
            return emptyWindow(argc, argv);
        if (cmd == "child-engine")
            return childEngine(args);
        if (cmd == "child-window")
            return childWindow(args);
        if (cmd == "child-discovery")
            return childDiscovery(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", cmd.c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
    return 2;
}
