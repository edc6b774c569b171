// Ports that belong to someone else are left alone: the machine's console,
// a port another process holds open, by-id entries that are no serial
// device. A table of machines laid out in a folder: what --list probes
// (checked at the modems: nothing reaches a port left out) and what --list
// and --ports say; a pin still takes such a port, and the window's row says
// whose else it is. End to end, the window and --all on a machine whose
// console is a pseudo-terminal with a simulated modem behind it: not a byte
// reaches it.
#include "app/control/exit_codes.h"
#include "app/cli/port_listing.h"
#include "app/cli/terminal_run.h"
#include "modem/port_explanation.h"
#include "platform/com_ports.h"
#include "support/flash_program.h"
#include "support/intel_hex_writer.h"
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/user_input.h"
#include "support/virtual_clock.h"
#include "support/json_vocabulary_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

namespace test_ports_left_alone {

using namespace vf;

namespace {

constexpr const char *kIdent = "Tarrowline Vintrelle 33.6 v2.14";

bool asked(const sim::ModemModel &modem, const std::string &command)
{
    const auto &commands = modem.commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// A machine laid out in a folder, its ports' far ends modem models on a
// virtual clock; a process holding a port open, when a case asks for one.
struct Machine {
    test::SerialFolders folders;
    test::VirtualClock clock;
    test::ModelDriver driver{clock};
    std::vector<std::unique_ptr<QProcess>> holders;
    std::map<std::string, int> modemOf; // node, by its name under the root -> the modem's key

    Machine() { driver.setAnswerDelay(10); }
    ~Machine()
    {
        for (auto &holder : holders) {
            holder->kill();
            holder->waitForFinished();
        }
        ::unsetenv(comPortVariable(1).c_str());
        ::unsetenv(comPortVariable(2).c_str());
    }
    std::string root() const { return folders.root(); }

    // A tty with a modem of the family behind it.
    std::string tty(const std::string &name, test::SerialFolders::Tty t = {})
    {
        const std::string node = folders.addTty(name, t);
        const int key = 10 + static_cast<int>(modemOf.size());
        sim::Behaviour b;
        b.identification = kIdent;
        driver.attachAt(node, key, b);
        modemOf[name] = key;
        return node;
    }
    const sim::ModemModel &modem(const std::string &name) { return driver.model(modemOf.at(name)); }

    // Another program holds `path` open (as its standard input), as a getty
    // or a terminal program would; it is "sleep" to the system.
    std::string hold(const std::string &path)
    {
        auto holder = std::make_unique<QProcess>();
        holder->setStandardInputFile(QString::fromStdString(path));
        holder->start(QStringLiteral("sleep"), {QStringLiteral("600")});
        EXPECT_TRUE(holder->waitForStarted());
        const std::string text = "sleep (pid " + std::to_string(holder->processId()) + ")";
        holders.push_back(std::move(holder));
        return text;
    }

    struct Run {
        cli::ExitCode code;
        std::string out;
        std::string err;
    };
    Run run(const std::vector<std::string> &args)
    {
        std::ostringstream out;
        std::ostringstream err;
        const PortFinder finder = folders.finder();
        const cli::ExitCode code = cli::runTerminal(args, cli::CliIo{out, err, -1}, clock, driver.borrow(),
                                                    [&finder] { return finder.find(); });
        return {code, out.str(), err.str()};
    }
};

// "NAME  DEVICE  TEXT" lines, the columns apart by two blanks or more.
std::vector<std::array<std::string, 3>> columnsOf(const std::string &out)
{
    static const QRegularExpression form(QStringLiteral(R"(^(\S+) {2,}(\S+) {2,}(\S.*)$)"));
    std::vector<std::array<std::string, 3>> lines;
    for (const QString &line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = form.match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        if (m.hasMatch())
            lines.push_back({m.captured(1).toStdString(), m.captured(2).toStdString(), m.captured(3).toStdString()});
    }
    return lines;
}

// A line as expected: "{root}" stands for the laid-out folder, "{holder}"
// for the process holding the port.
using Line = std::array<const char *, 3>;

struct LeftAloneCase {
    const char *name;
    // Lays the machine out; returns the holder's text when it starts one.
    std::function<std::string(Machine &)> layOut;
    std::vector<Line> list;  // --list
    std::vector<Line> ports; // --ports
    std::vector<const char *> probed;   // ttys whose modem was asked who it is
    std::vector<const char *> untouched; // ttys whose modem got not a byte
};

void PrintTo(const LeftAloneCase &c, std::ostream *os) { *os << c.name; }

std::string filled(const char *pattern, const std::string &root, const std::string &holder)
{
    QString s = QString::fromUtf8(pattern);
    s.replace("{root}", QString::fromStdString(root));
    s.replace("{holder}", QString::fromStdString(holder));
    return s.toStdString();
}

class PortsLeftAlone : public ::testing::TestWithParam<LeftAloneCase> {};

TEST_P(PortsLeftAlone, ListedWithTheReasonAndNeverProbed)
{
    const LeftAloneCase &c = GetParam();
    test::ScopedTempCwd cwd;
    Machine m;
    const std::string holder = c.layOut(m);
    const auto expect = [&](const std::vector<Line> &want, const std::string &out, const char *what) {
        const auto got = columnsOf(out);
        ASSERT_EQ(got.size(), want.size()) << what << ":\n" << out;
        for (size_t k = 0; k < want.size(); ++k) {
            for (size_t column = 0; column < 3; ++column)
                EXPECT_EQ(got[k][column], filled(want[k][column], m.root(), holder)) << what << ", line " << k + 1;
        }
    };

    // --ports first: it opens nothing, so no modem has heard anything yet.
    const Machine::Run ports = m.run({"--ports"});
    EXPECT_EQ(ports.code, cli::ExitCode::Success) << ports.err;
    expect(c.ports, ports.out, "--ports");
    EXPECT_TRUE(m.driver.events().empty()) << "--ports opened a port";
    EXPECT_EQ(m.run({"--list", "--no-probe"}).out, ports.out);

    const Machine::Run list = m.run({"--list"});
    EXPECT_EQ(list.code, cli::ExitCode::Success) << list.err;
    expect(c.list, list.out, "--list");
    for (const char *tty : c.probed)
        EXPECT_TRUE(asked(m.modem(tty), "ATI3")) << tty;
    for (const char *tty : c.untouched)
        EXPECT_EQ(m.modem(tty).received(), "") << tty;
}

#define NONE "cannot open: no serial port found for it"
#define FOUND "Tarrowline Vintrelle modem found: Tarrowline Vintrelle 33.6 v2.14"
const LeftAloneCase kCases[] = {
    {"the console UART",
     [](Machine &m) {
         m.tty("ttyS0", {.driver = "serial8250"});
         m.tty("ttyS1", {.driver = "serial8250"});
         m.folders.setConsole("tty0 ttyS0");
         return std::string();
     },
     {{"COM1", "{root}/dev/ttyS1", FOUND}, {"COM2", "-", NONE}, {"COM3", "-", NONE}, {"COM4", "-", NONE},
      {"-", "{root}/dev/ttyS0", "left out: console"}},
     {{"COM1", "{root}/dev/ttyS1", "serial8250"}, {"COM2", "-", "no serial port found for it"},
      {"COM3", "-", "no serial port found for it"}, {"COM4", "-", "no serial port found for it"},
      {"-", "{root}/dev/ttyS0", "left out: console"}},
     {"ttyS1"},
     {"ttyS0"}},
    {"the console on a USB adapter",
     [](Machine &m) {
         m.folders.addLink("usb-Acme_A-if00-port0", m.tty("ttyUSB0", {.driver = "ftdi_sio", .usbSerial = "A1"}));
         m.folders.addLink("usb-Acme_B-if00-port0", m.tty("ttyUSB1", {.driver = "ftdi_sio", .usbSerial = "B2"}));
         m.folders.setConsole("ttyUSB0");
         return std::string();
     },
     {{"COM1", "{root}/dev/serial/by-id/usb-Acme_B-if00-port0", FOUND}, {"COM2", "-", NONE}, {"COM3", "-", NONE},
      {"COM4", "-", NONE}, {"-", "{root}/dev/serial/by-id/usb-Acme_A-if00-port0", "left out: console"}},
     {{"COM1", "{root}/dev/serial/by-id/usb-Acme_B-if00-port0", "ttyUSB1, ftdi_sio, serial number B2"},
      {"COM2", "-", "no serial port found for it"}, {"COM3", "-", "no serial port found for it"},
      {"COM4", "-", "no serial port found for it"},
      {"-", "{root}/dev/serial/by-id/usb-Acme_A-if00-port0", "left out: console"}},
     {"ttyUSB1"},
     {"ttyUSB0"}},
    {"a port another process holds",
     [](Machine &m) {
         m.tty("ttyACM0", {.driver = "cdc_acm", .usbSerial = "C3"});
         return m.hold(m.tty("ttyUSB0", {.driver = "pl2303"}));
     },
     {{"COM1", "{root}/dev/ttyACM0", FOUND}, {"COM2", "-", NONE}, {"COM3", "-", NONE}, {"COM4", "-", NONE},
      {"-", "{root}/dev/ttyUSB0", "left out: in use by {holder}"}},
     {{"COM1", "{root}/dev/ttyACM0", "cdc_acm, serial number C3"}, {"COM2", "-", "no serial port found for it"},
      {"COM3", "-", "no serial port found for it"}, {"COM4", "-", "no serial port found for it"},
      {"-", "{root}/dev/ttyUSB0", "left out: in use by {holder}"}},
     {"ttyACM0"},
     {"ttyUSB0"}},
    {"ttyAMA0 with a device behind it, between the USB adapters and ttyS",
     [](Machine &m) {
         m.tty("ttyS0", {.driver = "serial8250"});
         m.tty("ttyAMA0", {.driver = "uart-pl011"});
         m.tty("ttyAMA1", {.hardware = false});
         m.tty("ttyUSB0", {.driver = "ch341-uart"});
         return std::string();
     },
     {{"COM1", "{root}/dev/ttyUSB0", FOUND}, {"COM2", "{root}/dev/ttyAMA0", FOUND},
      {"COM3", "{root}/dev/ttyS0", FOUND}, {"COM4", "-", NONE}},
     {{"COM1", "{root}/dev/ttyUSB0", "ch341-uart"}, {"COM2", "{root}/dev/ttyAMA0", "uart-pl011"},
      {"COM3", "{root}/dev/ttyS0", "serial8250"}, {"COM4", "-", "no serial port found for it"}},
     {"ttyUSB0", "ttyAMA0", "ttyS0"},
     {"ttyAMA1"}},
    {"a pinned console is probed as asked",
     [](Machine &m) {
         ::setenv(comPortVariable(2).c_str(), m.tty("ttyS0").c_str(), 1);
         m.tty("ttyUSB0");
         m.folders.setConsole("ttyS0");
         return std::string();
     },
     {{"COM1", "{root}/dev/ttyUSB0", FOUND},
      {"COM2", "{root}/dev/ttyS0", FOUND " (console; pinned by VINTRELLE_COM2)"}, {"COM3", "-", NONE},
      {"COM4", "-", NONE}},
     {{"COM1", "{root}/dev/ttyUSB0", "-"}, {"COM2", "{root}/dev/ttyS0", "pinned by VINTRELLE_COM2, console"},
      {"COM3", "-", "no serial port found for it"}, {"COM4", "-", "no serial port found for it"}},
     {"ttyUSB0", "ttyS0"},
     {}},
    {"by-id entries that are no serial device",
     [](Machine &m) {
         m.folders.addLink("usb-Acme_A-if00-port0", m.tty("ttyUSB0"));
         // What a rack started inside the by-id folder would leave there.
         QDir().mkpath(QString::fromStdString(m.folders.folders().byId + "/COM1"));
         QFile notes(QString::fromStdString(m.folders.folders().byId + "/notes.txt"));
         EXPECT_TRUE(notes.open(QIODevice::WriteOnly));
         m.folders.addLink("usb-Null-if00-port0", "/dev/null");
         QFile firmware(QString::fromStdString(m.root() + "/fw.hex"));
         EXPECT_TRUE(firmware.open(QIODevice::WriteOnly));
         m.folders.addLink("usb-File-if00-port0", m.root() + "/fw.hex");
         return std::string();
     },
     {{"COM1", "{root}/dev/serial/by-id/usb-Acme_A-if00-port0", FOUND}, {"COM2", "-", NONE}, {"COM3", "-", NONE},
      {"COM4", "-", NONE},
      {"-", "{root}/dev/serial/by-id/COM1", "left out: a folder, no serial device"},
      {"-", "{root}/dev/serial/by-id/notes.txt", "left out: a file, no serial device"},
      {"-", "{root}/dev/serial/by-id/usb-File-if00-port0", "left out: leads to {root}/fw.hex, a file, no serial device"},
      {"-", "{root}/dev/serial/by-id/usb-Null-if00-port0", "left out: leads to /dev/null, no serial device"}},
     {{"COM1", "{root}/dev/serial/by-id/usb-Acme_A-if00-port0", "ttyUSB0"},
      {"COM2", "-", "no serial port found for it"}, {"COM3", "-", "no serial port found for it"},
      {"COM4", "-", "no serial port found for it"},
      {"-", "{root}/dev/serial/by-id/COM1", "left out: a folder, no serial device"},
      {"-", "{root}/dev/serial/by-id/notes.txt", "left out: a file, no serial device"},
      {"-", "{root}/dev/serial/by-id/usb-File-if00-port0", "left out: leads to {root}/fw.hex, a file, no serial device"},
      {"-", "{root}/dev/serial/by-id/usb-Null-if00-port0", "left out: leads to /dev/null, no serial device"}},
     {"ttyUSB0"},
     {}},
};
#undef NONE
#undef FOUND

INSTANTIATE_TEST_SUITE_P(Table, PortsLeftAlone, ::testing::ValuesIn(kCases));

// --ports --json: one object a port, the one left out with its reason's key
// and its holder, then the result.
TEST(PortsListing, JsonNamesWhatWasLeftOutAndWhy)
{
    test::ScopedTempCwd cwd;
    Machine m;
    m.tty("ttyACM0", {.driver = "cdc_acm", .usbSerial = "C3"});
    const std::string holder = m.hold(m.tty("ttyUSB0"));

    const Machine::Run r = m.run({"--ports", "--json"});

    EXPECT_EQ(r.code, cli::ExitCode::Success) << r.err;
    std::vector<QJsonObject> objects;
    for (const QString &line : QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts))
        objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    ASSERT_EQ(objects.size(), 6u) << r.out;
    for (const QJsonObject &o : objects)
        EXPECT_EQ(test::wordsOutsideTheVocabulary(o), QStringList()) << r.out;
    const QJsonObject &com1 = objects[0];
    EXPECT_EQ(com1.value("port").toInt(), 1);
    EXPECT_EQ(com1.value("device").toString().toStdString(), m.root() + "/dev/ttyACM0");
    EXPECT_EQ(com1.value("driver"), "cdc_acm");
    EXPECT_EQ(com1.value("serial_number"), "C3");
    EXPECT_TRUE(com1.value("claim").isNull());
    EXPECT_TRUE(objects[1].value("device").isNull()); // COM2: no port
    const QJsonObject &left = objects[4];
    EXPECT_TRUE(left.value("port").isNull());
    EXPECT_EQ(left.value("device").toString().toStdString(), m.root() + "/dev/ttyUSB0");
    EXPECT_EQ(left.value("left_out"), "in_use");
    EXPECT_EQ(left.value("holder").toString().toStdString(), holder);
    const QJsonObject &result = objects[5];
    EXPECT_EQ(result.value("event"), "result");
    EXPECT_EQ(result.value("command"), "ports");
    EXPECT_EQ(result.value("ports").toInt(), 1);
    EXPECT_EQ(result.value("left_out").toInt(), 1);
    EXPECT_TRUE(m.driver.events().empty());
}

// A device named on the command line is reached even when it is the console,
// and the run says so before it probes.
TEST(PortsListing, ADeviceNamedIsReachedAndSaidToBeTheConsole)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", QByteArray::fromStdString(test::intelHexImage(500, "\r\n", 3)));
    Machine m;
    const std::string console = m.tty("ttyS0");
    m.folders.setConsole("ttyS0");

    const Machine::Run r = m.run({"--device", console, "--file", "fw.hex"});

    EXPECT_EQ(r.code, cli::ExitCode::Success) << r.out << r.err;
    EXPECT_NE(r.err.find("COM1 (" + console + ") is not only ours: it is the machine's console; probing it as asked"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(asked(m.modem("ttyS0"), "ATI3"));
}

// ModemManager probes new serial ports with AT commands of its own: where it
// holds a port, the words name it and say where to read how to keep it off.
TEST(PortsLeftAloneWords, ModemManagerIsNamedWithWhereToReadAboutIt)
{
    const DeviceHolder modemManager{"ModemManager", 600};
    const std::string pointer = "\"ModemManager\" under \"Troubleshooting\" in the README";
    const std::string left = cli::leftOutText(LeftOutPort{"/dev/ttyUSB0", "", "", LeftOutReason::InUse, modemManager});
    EXPECT_NE(left.find("in use by ModemManager (pid 600)"), std::string::npos) << left;
    EXPECT_NE(left.find(pointer), std::string::npos) << left;
    FoundPort pinned{"/dev/ttyUSB0", "", "/dev/ttyUSB0", 1, true};
    pinned.claim = PortClaim::InUse;
    pinned.holder = modemManager;
    const std::string row = explainPortClaim(pinned).toStdString();
    EXPECT_NE(row.find("ModemManager (pid 600) holds it open as well"), std::string::npos) << row;
    EXPECT_NE(row.find(pointer), std::string::npos) << row;
    EXPECT_NE(row.find("VINTRELLE_COM1"), std::string::npos) << row;
    // Another holder gets no such pointer.
    pinned.holder = DeviceHolder{"getty", 812};
    EXPECT_EQ(explainPortClaim(pinned).toStdString().find("README"), std::string::npos);
}

// The window's rows of ports pinned to the console and to a port another
// program holds are used, and say whose else they are.
TEST(PortsLeftAloneWindow, APinnedRowSaysWhoseElseItIs)
{
    test::ScopedTempCwd cwd;
    Machine m;
    ::setenv(comPortVariable(1).c_str(), m.tty("ttyS0").c_str(), 1);
    m.folders.setConsole("ttyS0");
    const std::string held = m.tty("ttyUSB0");
    const std::string holder = m.hold(held);
    ::setenv(comPortVariable(2).c_str(), held.c_str(), 1);
    const PortFinder finder = m.folders.finder();
    test::Window w(m.clock, m.driver.borrow());
    w.program.controller.setPortFinder([&finder] { return finder.find(); });

    w.form.show();
    ASSERT_TRUE(m.clock.runUntil([&] { return w.program.resting(); }, 60000));

    EXPECT_EQ(w.program.discovery().modemsFound, 2);
    const QString console = w.find<QLineEdit>("portRow1")->toolTip();
    EXPECT_TRUE(console.contains("This is the machine's console")) << console.toStdString();
    EXPECT_TRUE(console.contains("VINTRELLE_COM1 names it")) << console.toStdString();
    const QString inUse = w.find<QLineEdit>("portRow2")->toolTip();
    EXPECT_TRUE(inUse.contains(QString::fromStdString(holder + " holds it open as well"))) << inUse.toStdString();
    EXPECT_TRUE(asked(m.modem("ttyS0"), "ATI3"));
    EXPECT_TRUE(asked(m.modem("ttyUSB0"), "ATI3"));
}

// --- end to end: the console a pseudo-terminal, a simulated modem behind it ---

// A machine whose console ttyS0 is a simulated modem's pty, and a USB
// adapter with a modem of the family behind its by-id link.
struct ConsoleMachine {
    test::SerialFolders folders;
    sim::SimModem console;
    sim::SimModem adapter;
    std::string link;

    explicit ConsoleMachine(const sim::Behaviour &adapterBehaviour = {}, double rate = 1)
        : console({}, rate), adapter(adapterBehaviour, rate)
    {
        folders.addTty("ttyS0", {.node = console.slavePath(), .driver = "serial8250"});
        folders.setConsole("ttyS0");
        link = folders.addLink("usb-Tarrowline_Vintrelle_SIM01-if00-port0", adapter.slavePath());
    }
};

TEST(PortsLeftAloneEndToEnd, TheWindowNeverTouchesTheConsole)
{
    test::ScopedTempCwd cwd;
    constexpr double kRate = 5;
    ConsoleMachine machine({}, kRate);
    const PortFinder finder = machine.folders.finder();
    SteadyClock clock(kRate);
    test::Window w(clock);
    w.program.controller.setPortFinder([&finder] { return finder.find(); });

    w.form.show();
    ASSERT_TRUE(w.program.waitForRest());
    test::click(w.find<QPushButton>("startOverButton"));
    ASSERT_TRUE(w.program.waitForRest());

    EXPECT_EQ(w.program.discovery().modemsFound, 1);
    EXPECT_EQ(w.program.line().portMap().deviceFor(1), machine.link);
    for (int n = 2; n <= 4; ++n)
        EXPECT_EQ(w.program.line().portMap().deviceFor(static_cast<unsigned>(n)), "") << "COM" << n;
    EXPECT_TRUE(test::receivedCommand(machine.adapter, "ATI3"));
    EXPECT_EQ(machine.console.received(), "");
}

TEST(PortsLeftAloneEndToEnd, AllFlashesTheAdapterAndSendsTheConsoleNothing)
{
    test::ScopedTempCwd cwd;
    const std::string firmware = test::intelHexImage(2000, "\r\n", 5);
    cwd.write("fw.hex", QByteArray::fromStdString(firmware));
    sim::Behaviour b;
    b.expectedFirmware = firmware;
    ConsoleMachine machine(b);
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VINTRELLE_SERIAL_ROOT", QString::fromStdString(machine.folders.root()));
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(cwd.path());
    proc.start(test::flashProgram(), {"--all", "--json", "--file", "fw.hex"});

    ASSERT_TRUE(proc.waitForFinished(60000));
    const QByteArray out = proc.readAllStandardOutput();
    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::Success)) << out.toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    EXPECT_EQ(summary.value("event"), "summary") << out.toStdString();
    EXPECT_EQ(summary.value("ports").toArray().size(), 1) << out.toStdString();
    EXPECT_EQ(summary.value("flashed").toInt(), 1) << out.toStdString();
    EXPECT_EQ(machine.adapter.firmware(), firmware);
    EXPECT_EQ(machine.console.received(), "");
}

} // namespace

} // namespace test_ports_left_alone
