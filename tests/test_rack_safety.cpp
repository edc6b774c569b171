// The rack where it is started somewhere hostile or awkward: the ports'
// folders (links planted in their place, a file, another user's folder, a
// folder that takes nothing new, the devices' own folder) refused before any
// port is touched; each run given its device from the root, the checked
// file's SHA-256 and, beyond COM4, its own name; a run that cannot start
// saying why; a run's error said after the live lines; names with control
// characters; output that cannot be written; narrow terminals. The
// supervisor runs over scripted runs; one test runs the real program.
#include "app/cli/cli_options.h"
#include "app/control/exit_codes.h"
#include "app/cli/rack_run.h"
#include "app/cli/rack_view.h"
#include "support/flash_program.h"
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/tmpfs_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>

namespace test_rack_safety {

using namespace vf;
using namespace vf::cli;
namespace fs = std::filesystem;

namespace {

QByteArray firmwareImage(int size, unsigned seed)
{
    return QByteArray::fromStdString(test::intelHexImage(static_cast<uint64_t>(size), "\r\n", seed));
}

// A port's run that says its lines and ends, a moment after it starts.
class ScriptedRun final : public PortProcess {
public:
    ScriptedRun(std::vector<QByteArray> lines, ExitCode code, PortProcessEvents events)
    {
        QTimer::singleShot(0, [lines, code, events] {
            for (const QByteArray &l : lines)
                events.line(l);
            events.ended(exitNumber(code), false);
        });
    }
    void signal(int) override {}
};

QByteArray resultLine(ExitCode code)
{
    return QByteArray(R"({"event":"result","command":"flash","exit_code":)") + QByteArray::number(exitNumber(code))
        + R"(,"seconds":1.5})";
}

struct RackResult {
    ExitCode code = ExitCode::RunError;
    std::string out;
    std::string err;
    std::vector<QStringList> started; // the arguments of each run started
};

// The rack over `ports` (their devices must be there), each run saying
// `lines` then ending with status 0.
RackResult runScripted(Options options, const std::vector<FoundPort> &ports, std::vector<QByteArray> lines = {},
                       std::ostream *out = nullptr)
{
    options.command = Command::Rack;
    options.all = true;
    if (options.file.empty())
        options.file = "fw.hex";
    RackResult r;
    lines.push_back(resultLine(ExitCode::Success));
    const PortProcessStarter start = [&](const QString &, const QStringList &args, const RunFolder &,
                                         PortProcessEvents events) -> std::unique_ptr<PortProcess> {
        r.started.push_back(args);
        return std::make_unique<ScriptedRun>(lines, ExitCode::Success, events);
    };
    std::ostringstream text;
    std::ostringstream err;
    SteadyClock clock;
    r.code = runRack(options, CliIo{out ? *out : text, err, -1}, clock,
                     [&ports] {
                         PortAssignment found;
                         found.ports = ports;
                         return found;
                     },
                     "program", start);
    r.out = text.str();
    r.err = err.str();
    return r;
}

// --- the ports' folders ------------------------------------------------------------------

struct FolderCase {
    const char *name;
    // Prepares the current folder `cwd` (or enters another) with the
    // firmware in `home`; the ports' devices are in `devices`.
    std::function<bool(const QString &cwd, const QString &devices, std::optional<test::ReadOnlyFolder> &)> enter;
    const char *says; // in the refusal, after "cannot make the ports' folders in <folder>: "
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class RackFolders : public ::testing::TestWithParam<FolderCase> {
protected:
    void TearDown() override { QDir::setCurrent(cwd_.path()); }
    test::ScopedTempCwd cwd_;
};

// Whatever stands in a port's folder's place, nothing is started: no port
// is touched, nothing is written through a link, and the refusal says which
// folder and why.
TEST_P(RackFolders, WhatCannotKeepTheRunsApartIsRefusedBeforeAnyPortIsTouched)
{
    const FolderCase &c = GetParam();
    const QByteArray firmware = firmwareImage(2000, 31);
    cwd_.write("fw.hex", firmware);
    QTemporaryDir devices;
    std::vector<FoundPort> ports;
    for (unsigned n : {1u, 2u}) {
        const std::string device = QDir(devices.path()).filePath(QString("ttyUSB%1").arg(n - 1)).toStdString();
        std::ofstream(device) << "";
        ports.push_back({device, "", device, n, false});
    }
    std::optional<test::ReadOnlyFolder> readOnly;
    const bool entered = c.enter(cwd_.path(), devices.path(), readOnly);
    if (readOnly && readOnly->mountNotPermitted())
        GTEST_SKIP() << readOnly->problem();
    ASSERT_TRUE(entered) << (readOnly ? readOnly->problem() : "");
    const std::string here = QDir::currentPath().toStdString();

    Options options;
    options.file = QDir(cwd_.path()).filePath("fw.hex").toStdString();
    const RackResult r = runScripted(options, ports);

    EXPECT_EQ(r.code, ExitCode::RunError);
    EXPECT_TRUE(r.started.empty());
    EXPECT_NE(r.err.find("vintrelle-flash: cannot make the ports' folders in " + here + ": " + c.says),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Flashing"), std::string::npos) << r.out;
    // The planted links' target got nothing.
    EXPECT_TRUE(QDir(cwd_.path() + "/evil/x").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

bool plantEvilLinks(const QString &cwd)
{
    // Another user's folder with a valid firmware file of their own, and
    // the ports' folder names leading into it: a run started there would
    // send ../fw.hex, theirs.
    return QDir(cwd).mkpath("evil/x") && QFile::copy(cwd + "/fw.hex", cwd + "/evil/fw.hex")
        && QFile::link("evil/x", cwd + "/COM1") && QFile::link("evil/x", cwd + "/COM2");
}

const FolderCase kFolderCases[] = {
    {"links planted in the folders' places",
     [](const QString &cwd, const QString &, auto &) { return plantEvilLinks(cwd); }, "COM1 is a symbolic link"},
    {"a file in a folder's place",
     [](const QString &cwd, const QString &, auto &) { return QDir(cwd).mkdir("COM1") && QFile(cwd + "/COM2").open(QIODevice::WriteOnly); },
     "COM2 is there and is no folder"},
    {"a current folder that takes nothing new",
     [](const QString &, const QString &, std::optional<test::ReadOnlyFolder> &ro) {
         ro.emplace();
         return ro->problem().empty() && QDir::setCurrent(ro->path());
     },
     "COM1 cannot be made: Read-only file system"},
    // Started in the devices' own folder (a by-id folder), the runs'
    // folders would be taken for ports by the next --all.
    {"the devices' own folder",
     [](const QString &, const QString &devices, auto &) { return QDir::setCurrent(devices); },
     "it holds the serial device "},
};

INSTANTIATE_TEST_SUITE_P(Table, RackFolders, ::testing::ValuesIn(kFolderCases));

TEST(RackFolderRule, OnlyAFolderOfThisUserItselfIsTaken)
{
    using Kind = files::Status::Kind;
    const auto entry = [](Kind kind, unsigned owner) {
        files::Status s;
        s.kind = kind;
        s.owner = owner;
        return s;
    };
    const std::pair<files::Status, const char *> rows[] = {
        {entry(Kind::Directory, 1000), ""},
        {entry(Kind::Link, 1000), "is a symbolic link"},
        {entry(Kind::Regular, 1000), "is there and is no folder"},
        {entry(Kind::Fifo, 1000), "is there and is no folder"},
        {entry(Kind::Directory, 0), "belongs to another user (uid 0)"},
    };
    for (const auto &[status, problem] : rows)
        EXPECT_EQ(runFolderProblem(status, 1000), problem);
}

// --- what each run is given ----------------------------------------------------------------

TEST(RackRunArguments, TheDeviceFromTheRootTheCheckedFileAndTheNameBeyondCom4)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareImage(2000, 32);
    cwd.write("fw.hex", firmware);
    QDir(cwd.path()).mkpath("root/dev/serial/by-id");
    cwd.write("root/dev/ttyUSB0", "");
    const std::string byId = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    cwd.write(QString::fromStdString("root/dev/serial/by-id/" + byId), "");
    const std::vector<FoundPort> ports = {
        {"root/dev/ttyUSB0", "", "", 1, true},                       // a pin named from here
        {"root/dev/serial/by-id/" + byId, byId, "", 0, false},       // beyond COM4
    };
    const RackResult r = runScripted(Options{}, ports);
    ASSERT_EQ(r.started.size(), 2u) << r.err;
    const QString sha = QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(r.started[0], (QStringList{"--device", cwd.path() + "/root/dev/ttyUSB0", "--port", "1", "--file",
                                         "../fw.hex", "--speed", "115200", "--json", "--sha256", sha}));
    EXPECT_EQ(r.started[1], (QStringList{"--device", cwd.path() + "/root/dev/serial/by-id/" + QString::fromStdString(byId),
                                         "--file", "../fw.hex", "--speed", "115200", "--json", "--name",
                                         QString::fromStdString(byId), "--sha256", sha}));
    EXPECT_TRUE(QFileInfo(cwd.path() + "/COM1").isDir());
    EXPECT_TRUE(QFileInfo(cwd.path() + "/" + QString::fromStdString(byId)).isDir());

    // Another file expected than the one there: nothing starts.
    Options pinned;
    pinned.sha256 = std::string(64, 'a');
    const RackResult other = runScripted(pinned, ports);
    EXPECT_EQ(other.code, ExitCode::BadArguments);
    EXPECT_TRUE(other.started.empty());
}

// --- runs that cannot start, and what runs said ------------------------------------------

// The program cannot be started for a port (here: it is not there; with
// too few descriptors: the system refuses a pipe): the port fails and the
// rack says why, after its lines.
TEST(RackRunStart, ARunThatCannotStartSaysWhy)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareImage(2000, 33));
    QDir(cwd.path()).mkdir("dev");
    cwd.write("dev/ttyUSB0", "");
    for (const bool json : {false, true}) {
        Options options;
        options.command = Command::Rack;
        options.devices = {"dev/ttyUSB0"}; // named from here
        options.file = "fw.hex";
        options.json = json;
        std::ostringstream out, err;
        SteadyClock clock;
        const ExitCode code = runRack(options, CliIo{out, err, -1}, clock, {}, "/nonexistent/vintrelle-flash");
        EXPECT_EQ(code, ExitCode::RunError);
        const std::string why = "the port's run could not start: ";
        if (json) {
            const QList<QByteArray> lines = QByteArray::fromStdString(out.str()).trimmed().split('\n');
            const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
            EXPECT_EQ(summary.value("failed").toInt(), 1) << out.str();
            EXPECT_NE(out.str().find(R"("error":")" + why), std::string::npos) << out.str();
        } else {
            EXPECT_NE(out.str().find("dev_ttyUSB0: the run stopped on an unexpected error (exit code 1, 0.0 s): " + why),
                      std::string::npos)
                << out.str();
            EXPECT_NE(out.str().find("1 failed"), std::string::npos) << out.str();
        }
    }
}

// A run that flashed its modem but could not write its diagnostic files
// said so in its JSON: the rack says it too, once its lines are done.
TEST(RackRunErrors, ARunsErrorIsSaidEvenWhenItFlashed)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareImage(2000, 34));
    QDir(cwd.path()).mkdir("dev");
    const std::string device = cwd.write("dev/ttyUSB0", "").toStdString();
    const RackResult r = runScripted(
        Options{}, {{device, "", device, 1, false}},
        {R"({"event":"error","message":"error: could not write the diagnostic files APD.TRC and APD.LOG in /srv/COM1: No space left on device"})"});
    EXPECT_EQ(r.code, ExitCode::Success);
    EXPECT_NE(r.err.find("vintrelle-flash: COM1: error: could not write the diagnostic files APD.TRC and APD.LOG in "
                         "/srv/COM1: No space left on device\n"),
              std::string::npos)
        << r.err;
}

// --- what reaches the terminal ----------------------------------------------------------

// A file and a device named with escape sequences: every line of the rack
// shows them written out.
TEST(RackControlCharacters, NamesWithEscapeSequencesAreShownNotObeyed)
{
    test::ScopedTempCwd cwd;
    const std::string file = "fw\x1b]0;owned\x07.hex";
    cwd.write(QString::fromStdString(file), firmwareImage(2000, 35));
    QDir(cwd.path()).mkdir("dev");
    const std::string device = cwd.write(QString::fromLatin1("dev/tty\x1b[2J"), "").toStdString();
    Options options;
    options.file = file;
    const RackResult r = runScripted(options, {{device, "", device, 0, false}},
                                     {R"({"event":"log","line":"Device Present on tty\u001b[2J."})"});
    EXPECT_EQ(r.code, ExitCode::Success) << r.err;
    for (const std::string &text : {r.out, r.err}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    }
    EXPECT_NE(r.out.find("Flashing fw\\x1b]0;owned\\x07.hex at 115200 bit/s on 1 port"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Device Present on tty\\x1b[2J."), std::string::npos) << r.out;
}

// Output into a full disk: the rack's status says so, whatever the ports
// came to.
TEST(RackOutput, OutputThatCannotBeWrittenFailsTheRack)
{
    struct Refusing : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
    } refusing;
    std::ostream out(&refusing);
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareImage(2000, 36));
    QDir(cwd.path()).mkdir("dev");
    const std::string device = cwd.write("dev/ttyUSB0", "").toStdString();
    for (const bool json : {false, true}) {
        Options options;
        options.json = json;
        out.clear();
        const RackResult r = runScripted(options, {{device, "", device, 1, false}}, {}, &out);
        EXPECT_EQ(r.code, ExitCode::RunError);
        EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("came to: success (exit code 0)"), std::string::npos) << r.err;
    }
}

// At any width the sending state keeps its bar, its per cent and its time
// left in one column for every port; a long name is shortened in its middle.
TEST(RackNarrowTerminal, StateBarPerCentAndTimeLeftKeepTheirPlace)
{
    RackPortView longName;
    longName.name = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    longName.device = "/dev/serial/by-id/" + longName.name;
    RackPortView shortName;
    shortName.name = "COM1";
    shortName.device = "/dev/ttyUSB0";
    for (RackPortView *v : {&longName, &shortName}) {
        v->stage = RackPortView::Stage::Sending;
        v->percent = 45;
        v->cps = 11404;
        v->remainingS = 73;
    }
    const size_t nameWidth = longName.name.size();
    const size_t deviceWidth = shortDevice(longName.device).size();
    for (const int width : {39, 50, 59, 79, 99, 160}) {
        const std::string a = rackLiveLine(longName, nameWidth, deviceWidth, width);
        const std::string b = rackLiveLine(shortName, nameWidth, deviceWidth, width);
        for (const std::string &line : {a, b}) {
            EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
            EXPECT_NE(line.find(" 45%  "), std::string::npos) << width << ": " << line;
            EXPECT_NE(line.find("1:13 left"), std::string::npos) << width << ": " << line;
        }
        EXPECT_EQ(a.find("sending ["), b.find("sending [")) << a << "\n" << b;
        EXPECT_EQ(a.find("%"), b.find("%")) << a << "\n" << b;
        if (width <= 79) {
            EXPECT_EQ(a.find(longName.name), std::string::npos) << a;
            EXPECT_EQ(a.rfind("usb", 0), 0u) << a; // its start and its end around a "~"
            EXPECT_NE(a.find('~'), std::string::npos) << a;
            EXPECT_NE(a.find("0  sending ["), std::string::npos) << a;
        }
    }
    // Forty columns: the line is one short of them.
    EXPECT_EQ(rackLiveLine(longName, nameWidth, deviceWidth, 39), "usb~t0  sending [#...]  45%  1:13 left");
    EXPECT_EQ(rackLiveLine(shortName, nameWidth, deviceWidth, 39), "COM1    sending [#...]  45%  1:13 left");
    EXPECT_EQ(rackLiveLine(longName, nameWidth, deviceWidth, 59),
              "usb-FTDI_~00-port0  sending [#####.......]  45%  1:13 left");
}

// --- the real program ------------------------------------------------------------------------

// Started with a relative VINTRELLE_SERIAL_ROOT, the rack flashes a modem
// found behind a by-id link beyond COM4 (all four pinned elsewhere): its run
// starts in its own folder, opens the device from the root, and names the
// port by its by-id name in the event lines.
TEST(RackProcessSafety, ARelativeRootAndAPortBeyondCom4)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareImage(2000, 37);
    cwd.write("fw.hex", firmware);
    test::SimPorts pins; // COM1 to COM4 pinned to devices that are not there
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    sim::SimModem modem(b);
    const QString byId = "usb-Tarrowline_Test_Modem_T1-if00-port0";
    QDir(cwd.path()).mkpath("root/dev/serial/by-id");
    QDir(cwd.path()).mkpath("root/sys/class/tty");
    ASSERT_TRUE(QFile::link(QString::fromStdString(modem.slavePath()), cwd.path() + "/root/dev/serial/by-id/" + byId));

    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VINTRELLE_SERIAL_ROOT", "root");
    proc.setProcessEnvironment(env);
    proc.setProgram(test::flashProgram());
    proc.setArguments({"--all", "--json", "--file", "fw.hex"});
    proc.setWorkingDirectory(cwd.path());
    proc.start();
    ASSERT_TRUE(proc.waitForFinished(60000));
    const QByteArray out = proc.readAllStandardOutput();
    EXPECT_EQ(proc.exitCode(), exitNumber(ExitCode::Success)) << out.toStdString();
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    EXPECT_TRUE(out.contains(R"("line":"Device Present on )" + byId.toLatin1() + ".\"")) << out.toStdString();
    EXPECT_TRUE(out.contains(R"("line":"Programming FLASHROM on )" + byId.toLatin1() + ".\"")) << out.toStdString();
    EXPECT_FALSE(out.contains("COM1")) << out.toStdString();
    EXPECT_TRUE(test::nonEmptyFile(cwd.path() + "/" + byId + "/APD.TRC"));
}

} // namespace

} // namespace test_rack_safety
