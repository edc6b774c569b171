// The flashing station in-process: its sessions on laid-out device folders
// (real kernel notifications) and a virtual clock, each port's run being the
// terminal run itself on the modem model. Each run is checked at its modem
// (the file byte for byte, the restart) and in the summary, the count, the
// flash record and the exit status; the live lines through a real
// pseudo-terminal, narrowed during the session, and with TERM=dumb.
#include "app/cli/cli_options.h"
#include "app/cli/station_run.h"
#include "app/cli/terminal_run.h"
#include "app/control/exit_codes.h"
#include "platform/port_finder.h"
#include "support/intel_hex_writer.h"
#include "support/model_driver.h"
#include "support/process_state.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/virtual_clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_station {

using namespace vf;
using namespace vf::cli;

namespace {

// Lines written to a stream, each with the time it was written on `clock`.
class TimedLines final : public std::streambuf {
public:
    explicit TimedLines(const Clock &clock) : clock_(clock) {}
    std::vector<std::pair<int64_t, QByteArray>> lines;

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        if (c != '\n') {
            line_ += static_cast<char>(c);
            return c;
        }
        lines.emplace_back(clock_.micros() / 1000, std::exchange(line_, QByteArray()));
        return c;
    }

private:
    const Clock &clock_;
    QByteArray line_;
};

// What sits behind an adapter each time it is plugged in.
enum class Behind { Family, Foreign, Silent, PulledMidFile };

// The modem pulled out part-way through the file, after this many bytes.
constexpr size_t kPulledAfterBytes = 1000;

// One port's run as the program makes it, on the modem model: the terminal
// run itself (runTerminal with the arguments the station gives, in the run's
// folder) against a fresh modem behind the port's device, on a clock of its
// own. It runs whole as it starts; its lines then reach the station at the
// times they came on that clock, so the station sees a run of the right
// length. A signal cuts the replay short with the result an interrupted run
// gives.
struct ModelRun {
    std::string device;
    Behind behind = Behind::Family;
    test::VirtualClock clock;
    test::ModelDriver driver{clock};
    sim::ModemModel *modem = nullptr;
    std::optional<int64_t> pulledAtMs; // on the run's clock
    bool interrupted = false;          // the station's signal cut its replay short
};

class ReplayedRun final : public PortProcess {
public:
    ReplayedRun(ModelRun &run, Clock &stationClock, int64_t runStartMs, std::vector<std::pair<int64_t, QByteArray>> lines,
                ExitCode code, std::function<void()> pulled, PortProcessEvents events)
        : run_(run), lines_(std::move(lines)), code_(code), pulled_(std::move(pulled)), events_(std::move(events)),
          replay_(stationClock), runStartMs_(runStartMs)
    {
        startMs_ = stationClock.micros() / 1000;
        replay_.setSingleShot(true);
        QObject::connect(&replay_, &ClockTimer::timeout, [this] { next(); });
        replay_.start(0);
    }

    void signal(int signal) override
    {
        if (done_ || signal_ != 0)
            return;
        signal_ = signal;
        replay_.start(0);
    }

private:
    int64_t dueMs(int64_t runMs) const { return startMs_ + (runMs - runStartMs_); }

    void next()
    {
        const int64_t now = replay_.clock().micros() / 1000;
        if (signal_ != 0) {
            // As the run ends on a signal: where it was, said in its result.
            run_.interrupted = true;
            done_ = true;
            const QJsonObject result{{"event", "result"},          {"command", "flash"},
                                     {"interrupted", true},        {"exit_code", exitNumber(interruptedExitCode(signal_))},
                                     {"modem_state", modemState_}, {"seconds", (now - startMs_) / 1000.0}};
            events_.line(QJsonDocument(result).toJson(QJsonDocument::Compact));
            const PortProcessEvents events = events_;
            events.ended(exitNumber(interruptedExitCode(signal_)), false); // nothing of this object is touched after
            return;
        }
        if (pulled_ && run_.pulledAtMs && dueMs(*run_.pulledAtMs) <= now) {
            const std::function<void()> pulled = std::exchange(pulled_, nullptr);
            pulled();
        }
        for (; shown_ < lines_.size() && dueMs(lines_[shown_].first) <= now; ++shown_) {
            const QJsonObject o = QJsonDocument::fromJson(lines_[shown_].second).object();
            if (o.value("event") == "stage")
                modemState_ = o.value("modem_state").toString();
            events_.line(lines_[shown_].second);
        }
        if (shown_ == lines_.size() && !pulled_) {
            done_ = true;
            const PortProcessEvents events = events_;
            events.ended(exitNumber(code_), false);
            return;
        }
        int64_t due = shown_ < lines_.size() ? dueMs(lines_[shown_].first) : now;
        if (pulled_ && run_.pulledAtMs)
            due = std::min(due, dueMs(*run_.pulledAtMs));
        replay_.start(static_cast<int>(std::max<int64_t>(due - now, 0)));
    }

    ModelRun &run_;
    std::vector<std::pair<int64_t, QByteArray>> lines_;
    ExitCode code_;
    std::function<void()> pulled_;
    PortProcessEvents events_;
    ClockTimer replay_;
    int64_t runStartMs_;
    int64_t startMs_ = 0;
    size_t shown_ = 0;
    int signal_ = 0;
    bool done_ = false;
    QString modemState_ = "untouched";
};

// A station's machine: device folders laid out in a scratch folder, the
// current folder a scratch one with the firmware file, adapters plugged in
// and pulled out on the station's virtual clock.
struct StationRig {
    StationRig() : firmware(QByteArray::fromStdString(test::intelHexImage(3000, "\r\n", 21)))
    {
        cwd.write("fw.hex", firmware);
        record = cwd.path().toStdString() + "/flashes.jsonl";
    }

    static std::string adapterName(int n)
    {
        return "usb-Tarrowline_Vintrelle_SIM" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "-if00-port0";
    }
    std::string linkOf(int n) const { return serial.folders().byId + "/" + adapterName(n); }

    // Adapter n plugged in: its ttyUSB node (with what sysfs shows of it),
    // its by-id link at once or `linkAfterMs` later.
    void plug(int n, Behind b, int linkAfterMs = 0)
    {
        behind[adapterName(n)] = b;
        const std::string node = serial.addTty("ttyUSB" + std::to_string(n - 1),
                                               test::SerialFolders::Tty{.driver = "ftdi_sio", .usbSerial = "SIM" + std::to_string(n)});
        if (linkAfterMs == 0)
            serial.addLink(adapterName(n), node);
        else
            at(clock.micros() / 1000 - startMs + linkAfterMs, [this, n, node] { serial.addLink(adapterName(n), node); });
    }
    // Another program holds adapter n's node (as ModemManager holds a fresh
    // adapter while it probes it) until `untilMs` after the station's start.
    void hold(int n, int64_t untilMs)
    {
        auto holder = std::make_unique<QProcess>();
        holder->setStandardInputFile(QString::fromStdString(serial.folders().devices + "/ttyUSB" + std::to_string(n - 1)));
        holder->start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(holder->waitForStarted());
        QProcess *p = holder.get();
        holders.push_back(std::move(holder));
        at(untilMs, [p] {
            p->kill();
            p->waitForFinished();
        });
    }
    // Adapter n pulled out: its link, its node and its sysfs entry go.
    void unplug(int n)
    {
        namespace fs = std::filesystem;
        const DeviceFolders f = serial.folders();
        std::error_code ec;
        fs::remove(linkOf(n), ec);
        fs::remove(f.devices + "/ttyUSB" + std::to_string(n - 1), ec);
        fs::remove_all(f.ttyClass + "/ttyUSB" + std::to_string(n - 1), ec);
    }
    // `action` `ms` after the station's start, on its clock.
    void at(int64_t ms, std::function<void()> action)
    {
        auto timer = std::make_unique<ClockTimer>(clock);
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &ClockTimer::timeout, action);
        timer->start(static_cast<int>(startMs + ms - clock.micros() / 1000));
        timers.push_back(std::move(timer));
    }

    // A port's run: the terminal run on a modem model, replayed.
    std::unique_ptr<PortProcess> start(const QStringList &args, const RunFolder &folder, PortProcessEvents events)
    {
        auto run = std::make_unique<ModelRun>();
        ModelRun &r = *run;
        runs.push_back(std::move(run));
        r.device = args.at(static_cast<int>(args.indexOf("--device")) + 1).toStdString();
        r.behind = behind[byIdNameOf(r.device)];
        sim::Behaviour b;
        b.expectedFirmware = firmware.toStdString();
        if (r.behind == Behind::Foreign)
            b.kind = sim::Kind::Foreign;
        if (r.behind == Behind::Silent)
            b.kind = sim::Kind::Silent;
        r.driver.setAnswerDelay(10);
        r.modem = &r.driver.attachAt(r.device, 100 + static_cast<int>(runs.size()), b);
        size_t firmwareSoFar = 0;
        r.driver.onEvent = [&r, &firmwareSoFar](const test::FarEndEvent &e) {
            if (e.kind == test::FarEndEvent::Kind::Firmware)
                firmwareSoFar += e.count;
            if (r.behind == Behind::PulledMidFile && !r.pulledAtMs && firmwareSoFar > kPulledAfterBytes) {
                r.pulledAtMs = e.atMs;
                r.driver.unplug();
            }
        };
        // The run, whole, in its folder, as the program starts it there.
        const QString here = QDir::currentPath();
        QDir::setCurrent(folder.path);
        TimedLines out(r.clock);
        std::ostream outStream(&out);
        std::ostringstream err;
        std::vector<std::string> arguments;
        for (const QString &a : args)
            arguments.push_back(a.toStdString());
        const int64_t begin = r.clock.micros() / 1000;
        const ExitCode code = runTerminal(arguments, CliIo{outStream, err, -1}, r.clock, r.driver.borrow());
        QDir::setCurrent(here);
        r.driver.onEvent = nullptr;
        std::function<void()> pulled;
        if (r.pulledAtMs) {
            const std::string name = byIdNameOf(r.device);
            const int n = std::stoi(name.substr(name.find("SIM") + 3, 2));
            pulled = [this, n] { unplug(n); };
        }
        return std::make_unique<ReplayedRun>(r, clock, begin, std::move(out.lines), code, std::move(pulled),
                                             std::move(events));
    }

    // The station with `options` (its --file and --record set here) until
    // its end; returns its exit status.
    ExitCode run(Options options, std::ostream &out, int outFd = -1)
    {
        options.command = Command::Station;
        options.file = "fw.hex";
        options.record = record;
        std::ostringstream errors;
        return runStation(options, CliIo{out, err ? *err : errors, outFd},
                          StationSetup{clock, serial.folders(), [this] { return serial.finder().find(); },
                                       QStringLiteral("vintrelle-flash"),
                                       [this](const QString &, const QStringList &args, const RunFolder &folder,
                                              PortProcessEvents events) { return start(args, folder, events); }});
    }

    test::ScopedTempCwd cwd;
    test::SerialFolders serial;
    test::VirtualClock clock;
    const int64_t startMs = clock.micros() / 1000;
    QByteArray firmware;
    std::string record;
    std::map<std::string, Behind> behind; // by by-id name
    std::vector<std::unique_ptr<ModelRun>> runs; // in the order they started
    std::vector<std::unique_ptr<ClockTimer>> timers;
    std::vector<std::unique_ptr<QProcess>> holders;
    std::ostream *err = nullptr;
};

std::vector<QJsonObject> objectsOf(const std::string &out)
{
    std::vector<QJsonObject> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// --- the command line ------------------------------------------------------------------

TEST(StationOptions, WatchTakesTheFileAndWhatEachRunIsGivenButNoPorts)
{
    const ParsedArguments station =
        parseArguments({"--watch", "-f", "fw.hex", "-b", "57600", "--verify", "--force", "--json", "--record", "r.jsonl"});
    ASSERT_EQ(station.problem, "");
    EXPECT_EQ(station.options.command, Command::Station);
    EXPECT_EQ(station.options.speed, "57600");
    EXPECT_TRUE(station.options.verify && station.options.force && station.options.json);
    const std::pair<std::vector<std::string>, const char *> refused[] = {
        {{"--watch"}, "no firmware file"},
        {{"--watch", "--all", "-f", "fw.hex"}, "--watch takes no --all"},
        {{"--watch", "-p", "1", "-f", "fw.hex"}, "--watch takes no --port"},
        {{"--watch", "--device", "/dev/ttyUSB0", "-f", "fw.hex"}, "--watch takes no --device"},
        {{"--watch", "-b", "9600", "-f", "fw.hex"}, "speed '9600' is not one of"},
        {{"--list", "--watch"}, "--list takes no --watch"},
        {{"--history", "--watch"}, "--history takes no --watch"},
    };
    for (const auto &[args, problem] : refused)
        EXPECT_NE(parseArguments(args).problem.find(problem), std::string::npos) << parseArguments(args).problem;
}

// The file is checked once, before any port is looked at: one that is not
// Intel HEX stops the station (9) with no run started, as --all's does.
TEST(StationFirmware, AFileThatIsNotIntelHexStopsItBeforeAnyPort)
{
    StationRig rig;
    rig.plug(1, Behind::Family);
    rig.cwd.write("fw.hex", "not Intel HEX\r\n");
    Options options;
    options.json = true;
    std::ostringstream out;
    EXPECT_EQ(rig.run(options, out), ExitCode::FirmwareRejected);
    EXPECT_TRUE(rig.runs.empty());
    const std::vector<QJsonObject> objects = objectsOf(out.str());
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back().value("event"), "summary");
    EXPECT_EQ(objects.back().value("exit_code").toInt(), exitNumber(ExitCode::FirmwareRejected));
    for (const QJsonObject &o : objects)
        EXPECT_NE(o.value("event"), "plugged");
}

// --- sessions ------------------------------------------------------------------------

// What happens at a moment of the session.
struct Step {
    enum class Op { Plug, Unplug, Interrupt } op;
    int64_t atMs;
    int adapter = 0;
    Behind behind = Behind::Family;
    int linkAfterMs = 0; // Plug: the by-id link this much after the node
    int64_t heldUntilMs = 0; // Plug: another program holds it until then
};
Step plug(int64_t atMs, int adapter, Behind behind = Behind::Family, int linkAfterMs = 0)
{
    return {Step::Op::Plug, atMs, adapter, behind, linkAfterMs};
}
Step plugHeld(int64_t atMs, int adapter, int64_t untilMs)
{
    return {Step::Op::Plug, atMs, adapter, Behind::Family, 0, untilMs};
}
Step unplug(int64_t atMs, int adapter) { return {Step::Op::Unplug, atMs, adapter}; }
Step interrupt(int64_t atMs) { return {Step::Op::Interrupt, atMs}; }

// A run of the session, in the order the runs started.
struct RunSeen {
    int adapter;
    ExitCode code;    // its result's status in the station's JSON
    const char *result; // its row's result in the summary
};

struct Session {
    const char *name;
    std::vector<Step> steps;
    std::vector<RunSeen> runs;
    const char *count;
    ExitCode exitCode;
};

void PrintTo(const Session &s, std::ostream *os) { *os << s.name; }

class StationSessions : public ::testing::TestWithParam<Session> {};

TEST_P(StationSessions, EachPlugInIsFlashedOnceAndTheSummaryTellsItAll)
{
    const Session &s = GetParam();
    StationRig rig;
    for (const Step &step : s.steps) {
        switch (step.op) {
        case Step::Op::Plug: {
            const auto plugIn = [&rig, step] {
                rig.plug(step.adapter, step.behind, step.linkAfterMs);
                if (step.heldUntilMs > 0)
                    rig.hold(step.adapter, step.heldUntilMs);
            };
            if (step.atMs == 0)
                plugIn();
            else
                rig.at(step.atMs, plugIn);
            break;
        }
        case Step::Op::Unplug:
            rig.at(step.atMs, [&rig, step] { rig.unplug(step.adapter); });
            break;
        case Step::Op::Interrupt:
            rig.at(step.atMs, [] { ::raise(SIGINT); });
            break;
        }
    }
    Options options;
    options.json = true;
    std::ostringstream out;

    const ExitCode code = rig.run(options, out);

    EXPECT_EQ(code, s.exitCode) << out.str();
    const std::vector<QJsonObject> objects = objectsOf(out.str());
    ASSERT_FALSE(objects.empty());
    std::map<QString, int> plugged, unplugged; // by port
    std::map<QString, std::vector<QJsonObject>> results; // by port, in the order they came
    for (size_t k = 0; k + 1 < objects.size(); ++k) {
        const QJsonObject &o = objects[k];
        // Every object of a port says which; the station's own words need not.
        EXPECT_TRUE(o.value("event") == "error" || (o.value("port").isString() && o.value("device").isString()))
            << out.str();
        if (o.value("event") == "plugged")
            ++plugged[o.value("port").toString()];
        else if (o.value("event") == "unplugged")
            ++unplugged[o.value("port").toString()];
        else if (o.value("event") == "result")
            results[o.value("port").toString()].push_back(o);
    }
    const QJsonObject summary = objects.back();
    ASSERT_EQ(summary.value("event"), "summary") << out.str();
    EXPECT_EQ(summary.value("command"), "watch");
    EXPECT_EQ(summary.value("exit_code").toInt(-1), exitNumber(s.exitCode));
    EXPECT_EQ(summary.value("count").toString().toStdString(), s.count);
    EXPECT_EQ(summary.value("interrupted").toBool(), isInterruption(s.exitCode));
    const QJsonArray rows = summary.value("ports").toArray();

    // Each run: its port, its result, and what its modem got.
    ASSERT_EQ(rig.runs.size(), s.runs.size()) << out.str();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(s.runs.size()));
    std::map<QString, size_t> resultsTaken;
    const std::string image = rig.firmware.toStdString();
    for (size_t k = 0; k < s.runs.size(); ++k) {
        const RunSeen &seen = s.runs[k];
        const ModelRun &run = *rig.runs[k];
        const QString port = QString::fromStdString(StationRig::adapterName(seen.adapter));
        SCOPED_TRACE(port.toStdString() + " (run " + std::to_string(k + 1) + ")");
        EXPECT_EQ(run.device, rig.linkOf(seen.adapter));
        // One result per run, in the order the port's runs came.
        ASSERT_LT(resultsTaken[port], results[port].size()) << out.str();
        const QJsonObject &result = results[port][resultsTaken[port]++];
        EXPECT_EQ(result.value("folder").toString(), port);
        EXPECT_EQ(result.value("exit_code").toInt(-1), exitNumber(seen.code));
        EXPECT_EQ(rows[static_cast<qsizetype>(k)].toObject().value("port").toString(), port);
        EXPECT_EQ(rows[static_cast<qsizetype>(k)].toObject().value("text").toString().toStdString(), seen.result);
        EXPECT_GE(plugged[port], 1);
        if (run.interrupted)
            continue; // its modem got what the whole run sent: nothing to compare
        const sim::ModemModel &modem = *run.modem;
        switch (run.behind) {
        case Behind::Family:
            EXPECT_EQ(modem.firmware(), image);
            EXPECT_EQ(modem.commands().back(), "ATGM");
            break;
        case Behind::PulledMidFile:
            EXPECT_GT(modem.firmware().size(), kPulledAfterBytes);
            EXPECT_LT(modem.firmware().size(), image.size());
            break;
        case Behind::Foreign:
        case Behind::Silent:
            EXPECT_TRUE(modem.firmware().empty());
            EXPECT_FALSE(test::receivedCommand(modem, "ATGBOOT5"));
            break;
        }
    }
    for (const auto &[port, list] : results)
        EXPECT_EQ(resultsTaken[port], list.size()) << port.toStdString();
    // Plugged in once per plug-in; a node whose link came late is one port.
    int plugIns = 0;
    for (const Step &step : s.steps)
        plugIns += step.op == Step::Op::Plug ? 1 : 0;
    int pluggedEvents = 0;
    for (const auto &[port, n] : plugged)
        pluggedEvents += n;
    EXPECT_EQ(pluggedEvents, plugIns) << out.str();

    // Every run that touched its modem is on record, as the station's (an
    // interrupted one's line is its whole run's, which the replay cut short).
    QFile recordFile(QString::fromStdString(rig.record));
    size_t touched = 0;
    for (const auto &run : rig.runs)
        touched += run->behind != Behind::Foreign && run->behind != Behind::Silent ? 1 : 0;
    ASSERT_EQ(recordFile.open(QIODevice::ReadOnly), touched > 0);
    size_t lines = 0;
    for (const QByteArray &line : recordFile.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        ++lines;
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(r.value("front_end"), "station") << line.toStdString();
        EXPECT_TRUE(r.value("port").toString().startsWith("usb-Tarrowline_Vintrelle_SIM")) << line.toStdString();
    }
    EXPECT_EQ(lines, touched);
}

const Session kSessions[] = {
    {"a day at the station",
     {
         plug(0, 1),                               // there at the start
         plug(0, 2),
         plug(1000, 3),                            // plugged in later
         plug(2000, 4, Behind::Foreign),           // another maker's modem
         plug(3000, 5, Behind::Silent),            // nothing answers
         plug(4000, 6, Behind::Family, 200),       // a bare ttyUSB node, its link 200 ms later
         plug(6000, 7, Behind::PulledMidFile),     // pulled out part-way through the file
         unplug(20000, 1),                         // taken out once flashed...
         plug(22000, 1),                           // ...and a modem put in its place: flashed too
         interrupt(40000),                         // nothing going: no run is cut short
     },
     {{1, ExitCode::Success, "flashed"},
      {2, ExitCode::Success, "flashed"},
      {3, ExitCode::Success, "flashed"},
      {4, ExitCode::NoModem, "not this family"},
      {5, ExitCode::NoModem, "not this family"},
      {6, ExitCode::Success, "flashed"},
      {7, ExitCode::PortUnavailable, "the port could not be opened or was lost: left in its boot loader with part of the firmware"},
      {1, ExitCode::Success, "flashed"}},
     "5 flashed, 1 failed, 0 running, 2 not this family",
     ExitCode::PortUnavailable},
    {"every modem flashed, ended while nothing goes",
     {plug(0, 1), plug(1500, 2), interrupt(30000)},
     {{1, ExitCode::Success, "flashed"}, {2, ExitCode::Success, "flashed"}},
     "2 flashed, 0 failed, 0 running, 0 not this family",
     ExitCode::Success},
    {"ended during a run",
     {plug(0, 1), plug(10000, 2), interrupt(11200)}, // its run starts once the name settled, 400 ms on
     {{1, ExitCode::Success, "flashed"}, {2, interruptedExitCode(SIGINT), "interrupted during the upload: left in its boot loader with part of the firmware"}},
     "1 flashed, 0 failed, 0 running, 0 not this family, 1 interrupted",
     interruptedExitCode(SIGINT)},
    {"nothing plugged in", {interrupt(5000)}, {}, "0 flashed, 0 failed, 0 running, 0 not this family", ExitCode::Success},
    // Letting go of a port changes no folder: the station looks again when
    // a run ends, and finds it then.
    {"a port another program held when it appeared",
     {plug(0, 1), plugHeld(1000, 2, 2000), interrupt(20000)},
     {{1, ExitCode::Success, "flashed"}, {2, ExitCode::Success, "flashed"}},
     "2 flashed, 0 failed, 0 running, 0 not this family",
     ExitCode::Success},
};

INSTANTIATE_TEST_SUITE_P(Table, StationSessions, ::testing::ValuesIn(kSessions));

// --- on a terminal ---------------------------------------------------------------------

// A pseudo-terminal the station writes to, read as a terminal window shows
// it: a simulated modem that only listens, on the far end.
struct Screen {
    Screen()
    {
        sim::Behaviour b;
        b.kind = sim::Kind::Silent;
        b.lineSpeed = 4000000;
        reader = std::make_unique<sim::SimModem>(b);
        fd = ::open(reader->slavePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        resize(100);
    }
    ~Screen() { ::close(fd); }
    void resize(unsigned short columns)
    {
        struct winsize size {};
        size.ws_col = columns;
        size.ws_row = 40;
        ::ioctl(fd, TIOCSWINSZ, &size);
    }
    // Everything written, once the summary's last line has come.
    std::string shown()
    {
        EXPECT_TRUE(reader->waitUntil(
            [](const sim::ModemModel &m) { return m.received().find("Result: ") != std::string::npos; },
            std::chrono::seconds(20)));
        return reader->received();
    }

    std::unique_ptr<sim::SimModem> reader;
    int fd = -1;
};

// One modem flashed, then taken out: the session both terminal tests show.
void flashOneAndTakeItOut(StationRig &rig)
{
    rig.plug(1, Behind::Family);
    rig.at(8000, [&rig] { rig.unplug(1); });
    rig.at(12000, [] { ::raise(SIGINT); });
}

// One frame of live lines: how far the cursor went up before it, and its lines.
struct Frame {
    size_t up = 0;
    std::vector<std::string> lines;
    bool clearedBelow = false;
};

std::vector<Frame> framesOf(const std::string &live)
{
    std::vector<Frame> frames;
    static const QRegularExpression up(QStringLiteral("\x1b\\[(\\d+)A"));
    const QString text = QString::fromStdString(live);
    qsizetype at = 0;
    QRegularExpressionMatch m = up.match(text, at);
    std::vector<std::pair<size_t, QString>> pieces{{0, text.left(m.hasMatch() ? m.capturedStart() : text.size())}};
    while (m.hasMatch()) {
        at = m.capturedEnd();
        const QRegularExpressionMatch next = up.match(text, at);
        pieces.emplace_back(m.captured(1).toULong(), text.mid(at, (next.hasMatch() ? next.capturedStart() : text.size()) - at));
        m = next;
    }
    for (const auto &[n, piece] : pieces) {
        Frame f;
        f.up = n;
        for (QString line : piece.split('\n')) {
            if (line == "\x1b[J") {
                f.clearedBelow = true;
                continue;
            }
            if (line.isEmpty())
                continue;
            EXPECT_TRUE(line.startsWith('\r') && line.endsWith("\x1b[K")) << line.toStdString();
            f.lines.push_back(line.mid(1, line.size() - 4).toStdString());
        }
        if (!f.lines.empty() || f.up > 0)
            frames.push_back(std::move(f));
    }
    return frames;
}

// The live lines on a terminal: one line per port plugged in and the count
// below, drawn in place; narrowed during the session they are drawn again at
// the new width, the cursor going up over the rows the wider lines take
// there; a finished port's line stays until its adapter is pulled out.
TEST(StationTerminal, LiveLinesFollowThePortsAndTheTerminalsWidth)
{
    const test::ScopedVariable term("TERM", "xterm");
    StationRig rig;
    Screen screen;
    test::DescriptorBuf buffer(screen.fd);
    std::ostream out(&buffer);
    flashOneAndTakeItOut(rig);
    // Narrowed while the modem is in its boot loader.
    rig.at(1500, [&screen] {
        screen.resize(50);
        ::raise(SIGWINCH);
    });

    EXPECT_EQ(rig.run(Options{}, out, screen.fd), ExitCode::Success);

    const std::string shown = screen.shown();
    const size_t summary = shown.find("\nPort ");
    ASSERT_NE(summary, std::string::npos) << shown;
    const std::vector<Frame> frames = framesOf(shown.substr(0, summary));
    ASSERT_GE(frames.size(), 4u) << shown;
    const std::string count = R"(\d+ flashed, \d+ failed, \d+ running, \d+ not this family)";
    size_t narrowed = 0; // the first frame drawn at the new width
    bool finishedShown = false;
    for (size_t k = 0; k < frames.size(); ++k) {
        const Frame &f = frames[k];
        SCOPED_TRACE("frame " + std::to_string(k));
        ASSERT_FALSE(f.lines.empty());
        // The count at the bottom of every frame.
        EXPECT_TRUE(QString::fromStdString(f.lines.back()).contains(QRegularExpression("^" + QString::fromStdString(count) + "$")))
            << f.lines.back();
        if (k > 0 && narrowed == 0 && f.up != frames[k - 1].lines.size())
            narrowed = k;
        const size_t width = narrowed != 0 ? 49 : 99;
        for (const std::string &line : f.lines)
            EXPECT_LE(line.size(), width) << line;
        if (f.lines.size() == 2 && f.lines[0].find("flashed (") != std::string::npos)
            finishedShown = true;
    }
    // The cursor went up over the rows the last wide frame takes at 50
    // columns, more than its lines.
    ASSERT_GT(narrowed, 0u) << shown;
    size_t rows = 0;
    for (const std::string &line : frames[narrowed - 1].lines)
        rows += std::max<size_t>(1, (line.size() + 49) / 50);
    EXPECT_EQ(frames[narrowed].up, rows);
    EXPECT_GT(rows, frames[narrowed - 1].lines.size());
    // The flashed modem's line stayed until it was taken out; then the count
    // alone, what was below cleared.
    EXPECT_TRUE(finishedShown) << shown;
    const auto takenOut = std::find_if(frames.begin(), frames.end(),
                                       [](const Frame &f) { return f.clearedBelow && f.lines.size() == 1; });
    ASSERT_NE(takenOut, frames.end()) << shown;
    EXPECT_EQ(takenOut->lines, std::vector<std::string>{"1 flashed, 0 failed, 0 running, 0 not this family"});
    EXPECT_EQ(frames.back().lines, takenOut->lines);
    EXPECT_NE(shown.find("Result: every modem of the family plugged in was flashed (exit code 0)"), std::string::npos);
}

// A dumb terminal cannot move its cursor: the station writes plain lines, as
// for a log, the count after every run.
TEST(StationTerminal, ADumbTerminalGetsPlainLines)
{
    const test::ScopedVariable term("TERM", "dumb");
    StationRig rig;
    Screen screen;
    test::DescriptorBuf buffer(screen.fd);
    std::ostream out(&buffer);
    flashOneAndTakeItOut(rig);

    EXPECT_EQ(rig.run(Options{}, out, screen.fd), ExitCode::Success);

    const std::string shown = screen.shown();
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    const std::string port = StationRig::adapterName(1);
    for (const std::string &line :
         {port + ": plugged in (" + rig.linkOf(1) + ")\n", port + ": Device Present on " + port + ".\n",
          port + ": flashed (exit code 0, ", std::string("\n1 flashed, 0 failed, 0 running, 0 not this family\n"),
          port + ": unplugged\n"}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }
}

} // namespace

} // namespace test_station
