// The terminal face, run in-process: --list, the flash run with each of its
// outcomes and exit codes, --json, the progress line on a terminal, and bad
// arguments. What the output claims is compared with what the modem
// received. The protocol's cases run against the simulator's modem model on
// a virtual clock (no load can move a time limit); the port finder's links
// and --device go through the real driver to simulated modems on
// pseudo-terminals, at the program's real pace.
#include "app/cli/cli_options.h"
#include "app/control/exit_codes.h"
#include "app/cli/line_echo.h"
#include "app/cli/progress_report.h"
#include "app/cli/terminal_run.h"
#include "platform/com_ports.h"
#include "support/intel_hex_writer.h"
#include "support/model_driver.h"
#include "support/process_state.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/virtual_clock.h"
#include "support/json_vocabulary_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

namespace test_cli {

using namespace vf;

namespace {

// COM1 to COM4 stand for the model's devices, as a port finder would give
// them.
PortAssignment modelPorts()
{
    PortAssignment ports;
    for (unsigned n = 1; n <= PortAssignment::kComPorts; ++n)
        ports.comDevice[n] = test::ModelDriver::deviceFor(static_cast<int>(n));
    return ports;
}

struct CliResult {
    cli::ExitCode code = cli::ExitCode::RunError;
    std::string out;
    std::string err;
};

CliResult runCli(const std::vector<std::string> &args, Clock &clock,
                 const std::function<PortAssignment()> &findPorts = {})
{
    std::ostringstream out;
    std::ostringstream err;
    CliResult r;
    r.code = cli::runTerminal(args, cli::CliIo{out, err, -1}, clock, std::make_unique<PosixTtyDriver>(), findPorts);
    r.out = out.str();
    r.err = err.str();
    return r;
}

QStringList linesOf(const std::string &text)
{
    return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
}

// The terminal run against modem models on a virtual clock. The run owns
// its driver and ends it before it returns; it is given one that hands on to
// `driver`, so what the modems received can be read afterwards.
struct ModelRun {
    ModelRun() { driver.setAnswerDelay(10); }
    sim::ModemModel &attach(int port, const sim::Behaviour &b = {}) { return driver.attach(port, b); }
    CliResult run(const std::vector<std::string> &args)
    {
        std::ostringstream out;
        std::ostringstream err;
        CliResult r;
        r.code = run(args, cli::CliIo{out, err, -1});
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    cli::ExitCode run(const std::vector<std::string> &args, const cli::CliIo &io)
    {
        return cli::runTerminal(args, io, clock, driver.borrow(), modelPorts);
    }

    test::VirtualClock clock;
    test::ModelDriver driver{clock};
};

bool receivedCommand(const sim::ModemModel &modem, const std::string &command)
{
    const auto &commands = modem.commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// The event lines of a text run: what is neither progress nor the result.
QStringList eventLines(const std::string &out)
{
    QStringList events;
    for (const QString &line : linesOf(out)) {
        if (!line.startsWith("Upload: ") && !line.startsWith("Result: "))
            events << line;
    }
    return events;
}

QByteArray firmwareBytes(int size, unsigned seed)
{
    // Valid Intel HEX of random data, so that it passes the firmware check,
    // then a DOS end-of-file mark and padding: every Ctrl-Z goes out like
    // any byte.
    return QByteArray::fromStdString(test::intelHexImage(static_cast<uint64_t>(size), "\r\n", seed) + "\x1A\x1A\x1A");
}
// --- --list ----------------------------------------------------------------

struct ListedPort {
    QString name;
    std::string device;
    QString result;
};

// The lines of --list as the format lays them out: the port's name, the
// device, the result, each column two blanks from the next; names and
// devices are padded to the widest, so every result starts in one column.
// Split at the runs of blanks, never at counted offsets: device names differ
// in width (a pseudo-terminal's number may have one digit or three).
std::vector<ListedPort> parseListing(const QStringList &lines)
{
    static const QRegularExpression form(QStringLiteral(R"(^(\S+) {2,}(\S+) {2,}(\S.*)$)"));
    std::vector<ListedPort> ports;
    qsizetype resultColumn = -1;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = form.match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        if (!m.hasMatch())
            continue;
        EXPECT_LE(m.captured(1).size(), 4) << line.toStdString();
        EXPECT_EQ(m.capturedStart(2), 6) << "the device column: " << line.toStdString();
        if (resultColumn < 0)
            resultColumn = m.capturedStart(3);
        EXPECT_EQ(m.capturedStart(3), resultColumn) << "the result column: " << line.toStdString();
        ports.push_back({m.captured(1), m.captured(2).toStdString(), m.captured(3)});
    }
    return ports;
}

enum class Setup { Missing, Busy, Modem };

struct PortSetup {
    Setup setup = Setup::Missing;
    sim::Kind kind = sim::Kind::CommandMode;
    sim::AtgmReply atgm = sim::AtgmReply::Starting;
    const char *result; // what the line says after the device
    const char *farEnd; // a command the modem must have received, or nullptr: none at all
};

struct ListCase {
    const char *name;
    std::array<PortSetup, 4> ports;
    cli::ExitCode code;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class CliList : public ::testing::TestWithParam<ListCase> {};

TEST_P(CliList, OneLinePerPortAsDiscoveryFoundIt)
{
    const ListCase &c = GetParam();
    test::ScopedTempCwd cwd;
    ModelRun run;
    for (int n = 1; n <= 4; ++n) {
        const PortSetup &p = c.ports[static_cast<size_t>(n - 1)];
        if (p.setup == Setup::Missing)
            continue;
        sim::Behaviour b;
        b.kind = p.kind;
        b.atgmReply = p.atgm;
        run.attach(n, b);
        if (p.setup == Setup::Busy)
            run.driver.setBusy(n); // held as another program would
    }

    const CliResult r = run.run({"--list"});

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<ListedPort> listed = parseListing(linesOf(r.out));
    ASSERT_EQ(listed.size(), 4u) << r.out;
    for (int n = 1; n <= 4; ++n) {
        const PortSetup &p = c.ports[static_cast<size_t>(n - 1)];
        const ListedPort &line = listed[static_cast<size_t>(n - 1)];
        EXPECT_EQ(line.name, QString("COM%1").arg(n));
        EXPECT_EQ(line.device, test::ModelDriver::deviceFor(n));
        EXPECT_EQ(line.result, p.result) << c.name << " COM" << n;
        if (p.setup == Setup::Missing)
            continue;
        const sim::ModemModel &modem = run.driver.model(n);
        if (p.farEnd)
            EXPECT_TRUE(receivedCommand(modem, p.farEnd)) << c.name << " COM" << n;
        else
            EXPECT_TRUE(modem.received().empty()) << c.name << " COM" << n;
    }
}

// The simulated modem's identification: each modem found is named by it.
#define kSimIdent "Tarrowline Vintrelle 33.6 v2.14"
using K = sim::Kind;
using G = sim::AtgmReply;
const ListCase kListCases[] = {
    {"family, boot loaders, another maker",
     {{{Setup::Modem, K::CommandMode, G::Starting, "Tarrowline Vintrelle modem found: " kSimIdent, "ATI3"},
       {Setup::Modem, K::BootLoader, G::Starting, "in boot loader, restarted: " kSimIdent, "ATGM"},
       {Setup::Modem, K::BootLoader, G::Corrupt, "code corrupt", "ATI3"},
       {Setup::Modem, K::Foreign, G::Starting, "another modem", "ATI3"}}},
     cli::ExitCode::Success},
    {"nothing to flash",
     {{{Setup::Modem, K::Silent, G::Starting, "no device", "AT"},
       {Setup::Missing, K::Silent, G::Starting, "cannot open: no such device", nullptr},
       {Setup::Busy, K::CommandMode, G::Starting, "cannot open: busy, in use by another program", nullptr},
       {Setup::Modem, K::BootLoader, G::Silence, "in boot loader, no answer to the restart", "ATGM"}}},
     cli::ExitCode::NoModem},
};
#undef kSimIdent

INSTANTIATE_TEST_SUITE_P(Table, CliList, ::testing::ValuesIn(kListCases));

// --- the flash run: every outcome --------------------------------------------
// What the terminal adds to a run: a port it cannot use, no modem of the
// family, a file changed or records not written, and for each its result line,
// standard error and progress lines. The modem's refusals and verdicts are one
// table with the window's log and this exit status (tests/test_flash_run.cpp).

struct FlashCase {
    const char *name;
    std::function<void(sim::Behaviour &)> modem; // nullptr: no device at all
    cli::ExitCode code;
    QStringList events;  // the event lines, in order
    const char *stderrHas; // nullptr: nothing on stderr
    bool sent;           // the modem received the whole file
    // Set-up of the folder before the run; the firmware is "fw.hex".
    std::function<void(const QDir &)> folder = nullptr;
    // Done once, as soon as the modem has received firmware bytes.
    std::function<void(const QDir &)> duringUpload = nullptr;
};

void PrintTo(const FlashCase &c, std::ostream *os) { *os << c.name; }

class CliFlash : public ::testing::TestWithParam<FlashCase> {};

TEST_P(CliFlash, ExitCodeLinesAndWhatTheModemGot)
{
    const FlashCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QDir dir(cwd.path());
    // A file cut short during the upload is long enough that the transfer has
    // not read it all when the first bytes reach the modem: the run ends at
    // the next block it reads, so the length costs no time.
    const QByteArray firmware = firmwareBytes(c.duringUpload ? 1 << 20 : 3000, 11);
    cwd.write("fw.hex", firmware);
    if (c.folder)
        c.folder(dir);
    ModelRun run;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    if (c.modem) {
        c.modem(b);
        run.attach(1, b);
    }
    bool cut = false;
    run.driver.onEvent = [&](const test::FarEndEvent &e) {
        if (c.duringUpload && !cut && e.kind == test::FarEndEvent::Kind::Firmware) {
            cut = true;
            c.duringUpload(dir);
        }
    };

    const CliResult r = run.run({"--port", "1", "--file", "fw.hex"});

    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(eventLines(r.out), c.events) << c.name;
    ASSERT_FALSE(linesOf(r.out).isEmpty());
    EXPECT_EQ(linesOf(r.out).last().toStdString(),
              "Result: " + std::string(cli::describeExitCode(c.code)) + " (exit code " + std::to_string(cli::exitNumber(c.code)) + ")");
    if (c.stderrHas)
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << c.name << ": " << r.err;
    else
        EXPECT_EQ(r.err, "") << c.name;
    // Not a terminal: plain progress lines only, nothing rewritten.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    if (!c.modem)
        return;
    const sim::ModemModel &modem = run.driver.model(1);
    if (c.sent) {
        EXPECT_EQ(modem.firmware(), firmware.toStdString()) << c.name;
        EXPECT_NE(r.out.find("Upload: 100%, " + std::to_string(firmware.size()) + " of "), std::string::npos);
    } else {
        EXPECT_LT(modem.firmware().size(), static_cast<size_t>(firmware.size())) << c.name;
    }
    // The restart ends every run that brought the modem into its boot
    // loader, whatever the boot loader said last: none leaves it there.
    const bool restartedLast = !modem.commands().empty() && modem.commands().back() == "ATGM";
    EXPECT_EQ(restartedLast, c.events.contains("Entering FLASH mode on COM1.")) << c.name;
    EXPECT_EQ(modem.mode(), sim::Mode::Command) << c.name;
}

const QStringList kFound = {"Device Present on COM1."};
const QStringList kToTheUpload = kFound + QStringList{"Entering FLASH mode on COM1.", "Programming FLASHROM on COM1."};
const QStringList kUploaded = kToTheUpload + QStringList{"Flash file upload sent successfully!", "Checking modem integrity..."};
const auto healthy = [](sim::Behaviour &) {};

const FlashCase kFlashCases[] = {
    {"success", healthy, cli::ExitCode::Success,
     kUploaded + QStringList{"Modem responded correctly -- starting modem code!", "Complete!"}, nullptr, true},
    {"port cannot be opened", nullptr, cli::ExitCode::PortUnavailable, {}, "COM1 (model:COM1): cannot open: no such device", false},
    {"nothing answers", [](sim::Behaviour &b) { b.kind = sim::Kind::Silent; }, cli::ExitCode::NoModem,
     {"No device present on COM1."}, "COM1 (", false},
    {"another maker's modem", [](sim::Behaviour &b) { b.kind = sim::Kind::Foreign; }, cli::ExitCode::NoModem, kFound,
     ": another modem", false},
    // The file is cut short while it goes out: the transfer cannot read
    // what it was promised, and says why.
    {"upload fails", [](sim::Behaviour &b) { b.verdict = sim::Verdict::NoRxTimeout; }, cli::ExitCode::UploadFailed,
     kToTheUpload + QStringList{"Flash file \"fw.hex\" was changed after its check; the rest of it was not sent.",
                                "Flash file upload did not complete successfully!", "Checking modem integrity...",
                                "Flash programming was not successful.",
                                "Modem responded correctly -- starting modem code!", "Complete!"},
     nullptr, false, nullptr, [](const QDir &dir) { QFile(dir.filePath("fw.hex")).resize(100); }},
    // The probe's close cannot write the diagnostic files: said once in the
    // log and on stderr, as discovery says it; the flash goes on.
    {"diagnostic files cannot be written", healthy, cli::ExitCode::Success,
     kFound + QStringList{"Could not write the diagnostic file APD.TRC: File access denied."}
         + kUploaded.mid(1) + QStringList{"Modem responded correctly -- starting modem code!", "Complete!"},
     // The terminal says which file, where and why, not only the DOS text.
     "error: could not write the diagnostic file APD.TRC in /", true,
     [](const QDir &dir) { dir.mkdir("APD.TRC"); }},
};

INSTANTIATE_TEST_SUITE_P(Table, CliFlash, ::testing::ValuesIn(kFlashCases));

// --- how a run ends: the restart's replies and a device that goes away -------
// On the modem model and the virtual clock: the exit status follows what the
// modem answered, and a lost port ends the run at once (compared on the
// far end's stamps).

const QString kPortLost = QStringLiteral("COM1 port lost.  Check the adapter and its cable!");

struct EndCase {
    const char *name;
    std::function<void(sim::Behaviour &)> modem;
    // The far-end event at which the adapter is pulled out; nullptr: never.
    std::function<bool(const test::FarEndEvent &, size_t firmwareSoFar)> unplugAt;
    cli::ExitCode code;
    QStringList events;
    const char *restart; // the result's "restart"; nullptr: null
    const char *modemState; // the result's "modem_state"
    std::string stages;     // the "stage" objects told, in order
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

// Standard output that notes, as each line is written, where the modem is:
// what a line claims is compared with the far end at that moment.
class NotingOutput final : public std::streambuf {
public:
    explicit NotingOutput(std::function<void(const std::string &line)> noteLine) : note_(std::move(noteLine)) {}
    std::string text;

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        text += static_cast<char>(c);
        line_ += static_cast<char>(c);
        if (c == '\n')
            note_(std::exchange(line_, std::string()));
        return c;
    }

private:
    std::function<void(const std::string &)> note_;
    std::string line_;
};

// The modem model's mode that a run's word for the modem's state allows.
bool modeAgrees(const QString &state, sim::Mode mode)
{
    if (state.startsWith("boot loader"))
        return mode != sim::Mode::Command;
    if (state == "untouched" || state == "running its code")
        return mode == sim::Mode::Command;
    return true;
}

class CliRunEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(CliRunEnd, ExitStatusFollowsTheModemsAnswers)
{
    const EndCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 7);
    cwd.write("fw.hex", firmware);
    test::VirtualClock clock;
    // The run owns the device and ends it before it returns: what the test
    // reads afterwards is noted as it happens.
    auto device = std::make_unique<test::ModelDriver>(clock);
    test::ModelDriver &driver = *device;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    c.modem(b);
    driver.attach(1, b);
    driver.setAnswerDelay(10);
    size_t firmwareSoFar = 0;
    std::optional<int64_t> unpluggedAt;
    std::optional<int64_t> closedAt; // the first close after the unplug
    sim::Mode modeAtEnd = sim::Mode::Command;
    driver.onEvent = [&](const test::FarEndEvent &e) {
        modeAtEnd = driver.model(1).mode();
        if (e.kind == test::FarEndEvent::Kind::Firmware)
            firmwareSoFar += e.count;
        if (e.kind == test::FarEndEvent::Kind::Close && unpluggedAt && !closedAt)
            closedAt = e.atMs;
        if (c.unplugAt && !unpluggedAt && c.unplugAt(e, firmwareSoFar)) {
            unpluggedAt = e.atMs;
            driver.unplug();
        }
    };
    // Each stage the run tells, with the modem's state it claims and the
    // modem's mode at that moment.
    QStringList stages;
    NotingOutput noted([&](const std::string &line) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.value("event") != "stage")
            return;
        stages << o.value("stage").toString();
        const QString state = o.value("modem_state").toString();
        EXPECT_TRUE(modeAgrees(state, driver.model(1).mode()))
            << o.value("stage").toString().toStdString() << ": " << state.toStdString() << " against mode "
            << static_cast<int>(driver.model(1).mode());
    });
    std::ostream out(&noted);
    std::ostringstream err;

    const cli::ExitCode code = cli::runTerminal({"--json", "--port", "1", "--file", "fw.hex"}, cli::CliIo{out, err, -1}, clock,
                                      std::move(device), modelPorts);

    EXPECT_EQ(code, c.code) << noted.text << err.str();
    EXPECT_EQ(stages.join(QLatin1Char(' ')).toStdString(), c.stages);
    QStringList logged;
    QJsonObject result;
    for (const QString &line : linesOf(noted.text)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("event") == "log")
            logged << o.value("line").toString();
        else if (o.value("event") == "result")
            result = o;
    }
    EXPECT_EQ(logged, c.events);
    EXPECT_EQ(test::wordsOutsideTheVocabulary(result), QStringList());
    EXPECT_EQ(result.value("exit_code").toInt(-1), cli::exitNumber(c.code));
    EXPECT_EQ(result.value("restart").toString(), c.restart ? QString(c.restart) : QString());
    EXPECT_EQ(result.value("restart").isNull(), c.restart == nullptr);
    EXPECT_EQ(result.value("modem_state").toString(), c.modemState);
    const bool inBootLoader = QString(c.modemState).startsWith("boot_loader");
    EXPECT_EQ(result.value("left_in_boot_loader").toBool(!inBootLoader), inBootLoader);
    // What the result says against where the modem is.
    if (inBootLoader) {
        EXPECT_NE(modeAtEnd, sim::Mode::Command);
    } else if (QString(c.modemState) == "running_its_code") {
        EXPECT_EQ(modeAtEnd, sim::Mode::Command);
    }
    if (c.unplugAt) {
        // The run let the port go within a second of the device going away,
        // on the clock it waits on.
        ASSERT_TRUE(unpluggedAt) << "never pulled out";
        ASSERT_TRUE(closedAt);
        EXPECT_LT(*closedAt - *unpluggedAt, 1000);
    }
}

bool command(const test::FarEndEvent &e, const char *text)
{
    return e.kind == test::FarEndEvent::Kind::Command && e.text == text;
}

const QStringList kModelUploaded = QStringList{"Device Present on COM1.", "Entering FLASH mode on COM1.",
                                               "Programming FLASHROM on COM1.", "Flash file upload sent successfully!",
                                               "Checking modem integrity..."};

// The stages of a run whose whole file reached the boot loader.
const std::string kUploadedStages = "probing flash_mode uploading verdict";

const EndCase kEndCases[] = {
    {"the code starts", [](sim::Behaviour &) {}, nullptr, cli::ExitCode::Success,
     kModelUploaded + QStringList{"Modem responded correctly -- starting modem code!", "Complete!"}, "starting",
     "running_its_code", kUploadedStages + " restarted"},
    {"restart answered Corrupt", [](sim::Behaviour &b) { b.finalAtgmReply = sim::AtgmReply::Corrupt; }, nullptr,
     cli::ExitCode::CodeNotStarted,
     kModelUploaded + QStringList{"Modem code is corrupt.  Try flashing again with a lower port speed!", "Complete!"},
     "corrupt", "boot_loader", kUploadedStages},
    {"restart answered OK", [](sim::Behaviour &b) { b.finalAtgmReply = sim::AtgmReply::Ok; }, nullptr,
     cli::ExitCode::CodeNotStarted,
     kModelUploaded
         + QStringList{"Modem is in command mode.  Try flashing again with a lower port speed!", "Complete!"},
     "command_mode", "running_its_code", kUploadedStages},
    {"restart unanswered", [](sim::Behaviour &b) { b.finalAtgmReply = sim::AtgmReply::Silence; }, nullptr,
     cli::ExitCode::CodeNotStarted,
     kModelUploaded
         + QStringList{"Modem is not responding.  Try flashing again with a lower port speed!", "Complete!"},
     "none", "unknown", kUploadedStages},
    {"unplugged after the verdict", [](sim::Behaviour &) {},
     [](const test::FarEndEvent &e, size_t) { return command(e, "ATGM"); }, cli::ExitCode::CodeNotStarted,
     kModelUploaded + QStringList{kPortLost, "Complete!"}, "port_lost", "unknown",
     kUploadedStages},
    {"unplugged during the probe", [](sim::Behaviour &) {},
     [](const test::FarEndEvent &e, size_t) { return command(e, "AT"); }, cli::ExitCode::PortUnavailable, {kPortLost},
     nullptr, "untouched", "probing"},
    {"unplugged during the dialogue", [](sim::Behaviour &) {},
     [](const test::FarEndEvent &e, size_t) { return command(e, "ATGBOOT5"); }, cli::ExitCode::PortUnavailable,
     {"Device Present on COM1.", kPortLost, "Complete!"}, nullptr, "unknown", "probing"},
    {"unplugged during the upload", [](sim::Behaviour &) {},
     [](const test::FarEndEvent &, size_t firmwareSoFar) { return firmwareSoFar > 1000; }, cli::ExitCode::PortUnavailable,
     {"Device Present on COM1.", "Entering FLASH mode on COM1.", "Programming FLASHROM on COM1.",
      "Flash file upload did not complete successfully!", kPortLost, "Complete!"},
     nullptr, "boot_loader_with_part_of_the_firmware", "probing flash_mode uploading"},
    // The boot loader refused the file: restarted all the same, and what
    // the restart met is what the modem was left in.
    {"AT{A} refused, restart answered Corrupt",
     [](sim::Behaviour &b) {
         b.progHexReply = sim::ProgHexReply::Error;
         b.atgmReply = sim::AtgmReply::Corrupt;
     },
     nullptr, cli::ExitCode::FlashModeRefused,
     {"Device Present on COM1.", "Entering FLASH mode on COM1.", "Modem does not support FLASH capability!",
      "Modem code is corrupt.  Try flashing again with a lower port speed!", "Complete!"},
     "corrupt", "boot_loader", "probing flash_mode"},
    {"AT{A} unanswered, restarted", [](sim::Behaviour &b) { b.progHexReply = sim::ProgHexReply::Silence; }, nullptr,
     cli::ExitCode::FlashModeRefused,
     {"Device Present on COM1.", "Entering FLASH mode on COM1.", "Modem not responding -- aborting!",
      "Modem responded correctly -- starting modem code!", "Complete!"},
     "starting", "running_its_code", "probing flash_mode restarted"},
    {"ATGBOOT5 unanswered", [](sim::Behaviour &b) { b.gboot5Reply = sim::Gboot5Reply::Silence; }, nullptr,
     cli::ExitCode::FlashModeRefused, {"Device Present on COM1.", "Modem does not support FLASH capability!", "Complete!"},
     nullptr, "unknown", "probing"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliRunEnd, ::testing::ValuesIn(kEndCases));

// A modem not back in its code is said in the last line, as the modem has it.
TEST(CliResultLine, SaysWhereTheModemWasLeftWhenNotInItsCode)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareBytes(3000, 7));
    ModelRun run;
    sim::Behaviour b;
    b.progHexReply = sim::ProgHexReply::Error;
    b.atgmReply = sim::AtgmReply::Corrupt;
    const sim::ModemModel &modem = run.attach(1, b);

    const CliResult r = run.run({"--port", "1", "--file", "fw.hex"});

    EXPECT_EQ(r.code, cli::ExitCode::FlashModeRefused) << r.out << r.err;
    ASSERT_FALSE(linesOf(r.out).isEmpty());
    EXPECT_EQ(linesOf(r.out).last(), "Result: the modem refused flash mode: left in its boot loader (exit code 5)");
    const std::vector<std::string> &commands = modem.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()), (std::vector<std::string>{"AT{A}", "ATGM"}));
    EXPECT_EQ(modem.mode(), sim::Mode::BootLoader);
}

// No variable set: the ports are what the port finder finds, here two
// simulated modems behind by-id links and three links that lead nowhere
// (more than COM1 to COM4 hold). --list names them all; --port takes a link.
TEST(CliFoundPorts, ListsEveryPortFoundAndFlashesOneByItsLink)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 7);
    cwd.write("fw.hex", firmware);
    test::SerialFolders serial;
    sim::Behaviour first;
    first.identification = "Tarrowline Vintrelle 33.6 v2.14";
    sim::Behaviour second;
    second.identification = "Tarrowline Vintrelle 56K v3.01";
    second.expectedFirmware = firmware.toStdString();
    sim::SimModem a(first);
    sim::SimModem b(second);
    // Given out of order: the names decide.
    const std::string gone3 = serial.addLink("usb-Zz_Gone_3-if00-port0", "/nonexistent/ttyUSB9");
    const std::string linkB = serial.addLink("usb-Tarrowline_Vintrelle_SIM02-if00-port0", b.slavePath());
    const std::string gone1 = serial.addLink("usb-Zz_Gone_1-if00-port0", "/nonexistent/ttyUSB7");
    const std::string linkA = serial.addLink("usb-Tarrowline_Vintrelle_SIM01-if00-port0", a.slavePath());
    const std::string gone2 = serial.addLink("usb-Zz_Gone_2-if00-port0", "/nonexistent/ttyUSB8");
    const PortFinder finder = serial.finder();
    const auto findPorts = [&finder] { return finder.find(); };
    SteadyClock clock;

    const CliResult list = runCli({"-l"}, clock, findPorts);

    EXPECT_EQ(list.code, cli::ExitCode::Success) << list.err;
    const std::vector<ListedPort> listed = parseListing(linesOf(list.out));
    ASSERT_EQ(listed.size(), 5u) << list.out;
    const std::vector<std::tuple<QString, std::string, QString>> expected{
        {"COM1", linkA, "Tarrowline Vintrelle modem found: Tarrowline Vintrelle 33.6 v2.14"},
        {"COM2", linkB, "Tarrowline Vintrelle modem found: Tarrowline Vintrelle 56K v3.01"},
        {"COM3", gone1, "cannot open: no such device"},
        {"COM4", gone2, "cannot open: no such device"},
        {"-", gone3, "cannot open: no such device"},
    };
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(listed[k].name, std::get<0>(expected[k])) << k;
        EXPECT_EQ(listed[k].device, std::get<1>(expected[k])) << k;
        EXPECT_EQ(listed[k].result, std::get<2>(expected[k])) << k;
    }
    EXPECT_TRUE(test::receivedCommand(a, "ATI3"));
    EXPECT_TRUE(test::receivedCommand(b, "ATI3"));

    const CliResult flash = runCli({"-p", linkB, "-b", "57600", "-f", "fw.hex"}, clock, findPorts);

    EXPECT_EQ(flash.code, cli::ExitCode::Success) << flash.out << flash.err;
    EXPECT_EQ(b.firmware(), firmware.toStdString());
    EXPECT_TRUE(a.firmware().empty());
}

// A port that cannot be opened is explained as the window's row explains it,
// with what to do said in the terminal's own terms.
TEST(CliFoundPorts, ExplainsAPortItCannotOpen)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareBytes(100, 1));
    test::SerialFolders serial;
    const std::string gone = serial.addLink("usb-Acme_Gone-if00-port0", "/nonexistent/ttyUSB3");
    const PortFinder finder = serial.finder();
    SteadyClock clock;

    const CliResult r = runCli({"-p", "1", "-f", "fw.hex"}, clock, [&finder] { return finder.find(); });

    EXPECT_EQ(r.code, cli::ExitCode::PortUnavailable);
    EXPECT_NE(r.err.find("COM1 (" + gone + "): cannot open: no such device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such device: " + gone + ". Plug the adapter in"), std::string::npos) << r.err;
    // In the terminal's own terms: it has no Start Over.
    EXPECT_NE(r.err.find("run the command again"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vintrelle-flash --ports"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Start Over"), std::string::npos) << r.err;
}

// A firmware file refused (exit 9): the result object still comes, and the
// summary after the problem is no error.
TEST(CliJson, ARefusedFileGivesItsResultAndTheSummaryIsNoError)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", ":10000000\r\nnot hex at all\r\n");
    ModelRun run;
    run.attach(1);

    const CliResult r = run.run({"--json", "-p", "1", "-f", "fw.hex"});

    EXPECT_EQ(r.code, cli::ExitCode::FirmwareRejected) << r.err;
    const QStringList lines = linesOf(r.out);
    ASSERT_FALSE(lines.isEmpty());
    int errors = 0;
    for (const QString &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        const QString message = o.value("message").toString();
        if (o.value("event") == "error") {
            ++errors;
            EXPECT_FALSE(message.contains("further problem")) << line.toStdString();
        }
    }
    EXPECT_GE(errors, 1) << r.out;
    const QJsonObject result = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    EXPECT_EQ(result.value("event"), "result") << r.out;
    EXPECT_EQ(result.value("exit_code").toInt(), cli::exitNumber(cli::ExitCode::FirmwareRejected)) << r.out;
    EXPECT_TRUE(r.out.find("further problem") != std::string::npos) << r.out;
}

// -v: what went over the line, as the trace has it, on standard error; each
// command the modem received is there as sent, and what it said back.
TEST(CliVerbose, ShowsWhatWentOverTheLine)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(2000, 3);
    cwd.write("fw.hex", firmware);
    ModelRun run;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    const sim::ModemModel &modem = run.attach(1, b);

    const CliResult r = run.run({"-v", "-p", "1", "-f", "fw.hex"});

    EXPECT_EQ(r.code, cli::ExitCode::Success) << r.err;
    const QStringList lines = linesOf(r.err);
    ASSERT_FALSE(modem.commands().empty());
    for (const std::string &command : modem.commands())
        EXPECT_TRUE(lines.contains(QString::fromStdString("vintrelle-flash: sent: " + command))) << command;
    EXPECT_TRUE(lines.contains("vintrelle-flash: received: OK")) << r.err;
    EXPECT_TRUE(lines.contains("vintrelle-flash: received: Program was successful")) << r.err;
    EXPECT_EQ(r.out.find("sent: "), std::string::npos);
}

// Every line the modem sent, whole and in order: the identification after
// "Vintrelle" and the "OK" after it, "Starting Modem Code" after "Starting",
// although the waits took only up to the text they looked for.
TEST(CliVerbose, ShowsEveryReplyLineWhole)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(2000, 4);
    cwd.write("fw.hex", firmware);
    ModelRun run;
    sim::Behaviour b;
    b.identification = "Tarrowline Vintrelle 33.6 Data/Fax V1.07";
    b.expectedFirmware = firmware.toStdString();
    const sim::ModemModel &modem = run.attach(1, b);

    const CliResult r = run.run({"-v", "-p", "1", "-f", "fw.hex"});

    ASSERT_EQ(r.code, cli::ExitCode::Success) << r.err;
    QStringList received;
    for (const QString &line : linesOf(r.err))
        if (line.startsWith("vintrelle-flash: received: "))
            received << line.mid(int(std::strlen("vintrelle-flash: received: ")));
    const QStringList modemSent = QString::fromStdString(modem.sent()).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
    EXPECT_EQ(received, modemSent) << r.err;
    EXPECT_TRUE(received.contains("Tarrowline Vintrelle 33.6 Data/Fax V1.07")) << r.err;
    EXPECT_TRUE(received.contains("Starting Modem Code")) << r.err;
}

// How the echo cuts lines: each direction at its own line ends; what was
// sent also where the modem answers; a reply is not cut by a command sent
// while it still arrives.
TEST(CliVerbose, EachDirectionKeepsItsOwnLine)
{
    struct Piece {
        bool sent;
        std::string chars;
    };
    struct Row {
        const char *name;
        std::vector<Piece> pieces;
        std::vector<std::string> lines;
    };
    const std::string longLine(cli::LineEcho::kMaxLine + 5, 'x');
    const std::vector<Row> rows = {
        {"a reply in pieces", {{true, "ATI3\r"}, {false, "\r\nTarrowline Vin"}, {false, "trelle 33.6\r\nOK\r\n"}},
         {"sent: ATI3", "received: Tarrowline Vintrelle 33.6", "received: OK"}},
        {"a command sent while the reply arrives",
         {{false, "\r\nTarrowline Vin"}, {true, "ATGM\r"}, {false, "trelle\r\n"}},
         {"sent: ATGM", "received: Tarrowline Vintrelle"}},
        {"an answer ends what was sent", {{true, "\x1a\x1a"}, {false, "\r\nProgram was successful\r\n"}},
         {"sent: <1A><1A>", "received: Program was successful"}},
        {"a line longer than the limit", {{false, longLine + "\r\n"}},
         {"received: " + longLine.substr(0, cli::LineEcho::kMaxLine), "received: xxxxx"}},
        {"what is left at the end", {{false, "Boot>"}, {true, "AT"}}, {"sent: AT", "received: Boot>"}},
    };
    for (const Row &row : rows) {
        std::ostringstream out;
        {
            cli::LineEcho echo(out);
            for (const Piece &p : row.pieces)
                echo.add(p.sent, reinterpret_cast<const uint8_t *>(p.chars.data()), p.chars.size());
        }
        std::string expected;
        for (const std::string &line : row.lines)
            expected += "vintrelle-flash: " + line + "\n";
        EXPECT_EQ(out.str(), expected) << row.name;
    }
}

// The progress line fits the terminal; what goes first is not the time left.
TEST(CliProgress, NeverWiderThanTheTerminal)
{
    StatusFigures f;
    f.progressValue = 42;
    f.bytesTransferred = "1234567";
    f.fileSize = "2939393";
    f.throughput = "  11404 CPS";
    f.remainingTime = "  2:13";
    for (int width : {200, 79, 59, 39, 19}) {
        const std::string line = cli::ProgressReport::terminalLine(f, width);
        EXPECT_LE(static_cast<int>(line.size()), width) << line;
        EXPECT_NE(line.find("2:13 left"), std::string::npos) << width << ": " << line;
        EXPECT_NE(line.find("42%"), std::string::npos) << width << ": " << line;
    }
    EXPECT_NE(cli::ProgressReport::terminalLine(f, 79).find("[########"), std::string::npos);
    EXPECT_NE(cli::ProgressReport::terminalLine(f, 59).find("1234567 of 2939393 bytes"), std::string::npos);
}

// --device: any serial device, standing for the port named; nothing in the
// environment changes.
TEST(CliDevice, FlashesTheDeviceNamedAsTheGivenPort)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 5);
    cwd.write("fw.hex", firmware);
    test::SimPorts ports; // COM1..COM4 lead nowhere
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    sim::SimModem modem(b);
    const std::string com3 = devicePathForPort(3);
    SteadyClock clock;

    const CliResult r = runCli({"--device", modem.slavePath(), "--port", "3", "--speed", "57600", "--file", "fw.hex"},
                               clock);

    EXPECT_EQ(r.code, cli::ExitCode::Success) << r.out << r.err;
    EXPECT_TRUE(eventLines(r.out).contains("Programming FLASHROM on COM3.")) << r.out;
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    EXPECT_EQ(devicePathForPort(3), com3);
}

// --- the firmware check: before the probe; --force sends anyway -------------

struct CheckCase {
    const char *name;
    bool force;
    cli::ExitCode code;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class CliFirmwareCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CliFirmwareCheck, ABrokenFileStopsTheRunBeforeTheModemUnlessForced)
{
    const CheckCase &c = GetParam();
    test::ScopedTempCwd cwd;
    // Valid HEX with the last digit of line 3 changed: its checksum is wrong.
    std::string image = test::intelHexImage(3000, "\r\n", 8);
    size_t lineEnd = 0;
    for (int line = 0; line < 3; ++line)
        lineEnd = image.find("\r\n", lineEnd + (line > 0 ? 2 : 0));
    char &digit = image[lineEnd - 1];
    digit = digit == '0' ? '1' : '0';
    const QByteArray firmware = QByteArray::fromStdString(image);
    cwd.write("fw.hex", firmware);
    ModelRun run;
    sim::Behaviour b;
    b.expectedFirmware = image;
    const sim::ModemModel &modem = run.attach(1, b);

    std::vector<std::string> args{"--port", "1", "--file", "fw.hex"};
    if (c.force)
        args.push_back("--force");
    const CliResult r = run.run(args);

    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find("vintrelle-flash: fw.hex, line 3: checksum is "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vintrelle-flash: No further problems.\n"), std::string::npos) << r.err;
    if (c.force) {
        EXPECT_EQ(modem.firmware(), image); // unchanged, byte for byte
    } else {
        EXPECT_TRUE(modem.received().empty()); // not even probed
        EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
        EXPECT_TRUE(eventLines(r.out).isEmpty()) << r.out;
    }
}

const CheckCase kCheckCases[] = {
    {"refused", false, cli::ExitCode::FirmwareRejected},
    {"forced", true, cli::ExitCode::Success},
};

INSTANTIATE_TEST_SUITE_P(Table, CliFirmwareCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- --json ------------------------------------------------------------------

TEST(CliJson, EveryLineIsAnObjectAndTheResultDescribesWhatWasSent)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(40000, 3);
    cwd.write("fw.hex", firmware);
    ModelRun run;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    b.lineSpeed = 38400;
    const sim::ModemModel &modem = run.attach(2, b);

    const CliResult r = run.run({"--json", "--port=2", "--speed=38400", "--file=fw.hex"});

    EXPECT_EQ(r.code, cli::ExitCode::Success) << r.err;
    QStringList logged;
    qint64 lastBytes = -1;
    QJsonObject result;
    QJsonObject lastProgress;
    QStringList stages;
    for (const QString &line : linesOf(r.out)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        const QJsonObject o = doc.object();
        const QString event = o.value("event").toString();
        if (event == "log") {
            logged << o.value("line").toString();
        } else if (event == "stage") {
            stages << o.value("stage").toString();
        } else if (event == "progress") {
            EXPECT_GE(o.value("bytes").toInteger(), lastBytes);
            EXPECT_EQ(o.value("total").toInteger(), firmware.size());
            lastBytes = o.value("bytes").toInteger();
            lastProgress = o;
        } else {
            ASSERT_EQ(event, "result") << line.toStdString();
            result = o;
        }
    }
    EXPECT_EQ(logged.first(), "Device Present on COM2.");
    EXPECT_EQ(logged.last(), "Complete!");
    EXPECT_EQ(stages, (QStringList{"probing", "flash_mode", "uploading", "verdict", "restarted"}));
    EXPECT_TRUE(lastProgress.value("final").toBool());
    EXPECT_EQ(lastProgress.value("bytes").toInteger(), firmware.size());
    EXPECT_EQ(lastProgress.value("percent").toInt(), 100);

    // The result against the file and against what the modem received.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(firmware, QCryptographicHash::Sha256).toHex());
    const QByteArray received = QByteArray::fromStdString(modem.firmware());
    EXPECT_EQ(received, firmware);
    EXPECT_EQ(result.value("sha256").toString(), sha);
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(received, QCryptographicHash::Sha256).toHex()), sha);
    EXPECT_EQ(result.value("size").toInteger(), firmware.size());
    EXPECT_EQ(result.value("port").toInt(), 2);
    EXPECT_EQ(result.value("device").toString().toStdString(), test::ModelDriver::deviceFor(2));
    EXPECT_EQ(result.value("file").toString(), "fw.hex");
    EXPECT_EQ(result.value("speed").toInt(), 38400);
    EXPECT_EQ(result.value("verdict").toString(), "successful");
    EXPECT_EQ(result.value("restart").toString(), "starting");
    EXPECT_EQ(result.value("upload_result").toInt(-1), 0);
    EXPECT_EQ(result.value("exit_code").toInt(-1), cli::exitNumber(cli::ExitCode::Success));
    EXPECT_FALSE(result.value("interrupted").toBool(true));
    // The line alone takes size / (speed / 10) seconds of the program's time.
    EXPECT_GT(result.value("seconds").toDouble(), firmware.size() / 3840.0);
}

// A boot loader that gives up part-way through the file (the program was held
// up: stopped with Ctrl-Z, a machine under load) answers while the file still
// goes out. The upload stops at once: the modem gets no more than the device
// already had, the run reads the verdict it gave and restarts the modem, and
// the result says what the boot loader said and how much it can have had.
TEST(CliJson, ABootLoaderThatStopsListeningEndsTheUploadThere)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(20000, 4);
    cwd.write("fw.hex", firmware);
    ModelRun run;
    sim::Behaviour b;
    b.lineSpeed = 19200;
    b.expectedFirmware = firmware.left(firmware.size() / 3).toStdString(); // its verdict comes then
    b.verdict = sim::Verdict::NoRxTimeout;
    const sim::ModemModel &modem = run.attach(1, b);
    std::optional<size_t> receivedAtAnswer;
    run.driver.onEvent = [&](const test::FarEndEvent &e) {
        if (e.kind == test::FarEndEvent::Kind::Said && e.text == test::ModelDriver::kVerdict)
            receivedAtAnswer = modem.received().size();
    };

    const CliResult r = run.run({"--json", "--port=1", "--speed=19200", "--file=fw.hex"});

    EXPECT_EQ(r.code, cli::ExitCode::UploadFailed) << r.err;
    QStringList logged;
    QJsonObject result;
    for (const QString &line : linesOf(r.out)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("event") == "log")
            logged << o.value("line").toString();
        else if (o.value("event") == "result")
            result = o;
    }
    // At the far end: after its answer the modem got what the device
    // already held (at most 200 ms of line time), a line end that closes
    // that line of its command mode, then the restart.
    ASSERT_TRUE(receivedAtAnswer);
    const std::string after = modem.received().substr(*receivedAtAnswer);
    ASSERT_TRUE(after.size() >= 6 && after.substr(after.size() - 6) == "\rATGM\r") << after.size();
    const size_t poured = after.size() - 6;
    EXPECT_LE(poured, size_t{19200 / 10 / 5}) << "bytes sent to its command mode";
    const size_t had = modem.firmware().size() + poured;

    const QJsonObject answer = result.value("boot_loader_answer").toObject();
    EXPECT_EQ(answer.value("reply").toString(), "No RX data timeout");
    EXPECT_EQ(answer.value("bytes_at_most").toInteger(), static_cast<qint64>(had));
    EXPECT_EQ(answer.value("file_size").toInteger(), firmware.size());
    EXPECT_EQ(result.value("upload_result").toInt(), transferResultCode(TransferResult::ReceiverAnswered));
    EXPECT_EQ(result.value("verdict").toString(), "not_successful");
    EXPECT_EQ(result.value("restart").toString(), "starting");
    EXPECT_EQ(logged.mid(3), (QStringList{
        QStringLiteral("The boot loader stopped listening with at most %1 of %2 bytes: it answered "
                       "\"No RX data timeout\"; the rest of the file was not sent.").arg(had).arg(firmware.size()),
        "Flash file upload did not complete successfully!", "Checking modem integrity...",
        "Flash programming was not successful.", "Modem responded correctly -- starting modem code!", "Complete!"}))
        << logged.join(" | ").toStdString();
}

// --- the progress line on a terminal ---------------------------------------

TEST(CliProgress, OneLineRewritesItselfOnATerminal)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(65536, 9);
    cwd.write("fw.hex", firmware);
    ModelRun run;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    b.lineSpeed = 19200;
    const sim::ModemModel &modem = run.attach(1, b);
    // A simulated modem's pty as the terminal: it takes everything written
    // to it, as a terminal window shows it.
    sim::Behaviour screen;
    screen.kind = sim::Kind::Silent;
    screen.lineSpeed = 4000000;
    sim::SimModem terminal(screen);
    const int fd = ::open(terminal.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    test::DescriptorBuf buf(fd);
    std::ostream out(&buf);
    std::ostringstream err;

    const cli::ExitCode code = run.run({"--port", "1", "--speed", "19200", "--file", "fw.hex"}, cli::CliIo{out, err, fd});
    ::close(fd);

    EXPECT_EQ(code, cli::ExitCode::Success) << err.str();
    ASSERT_TRUE(terminal.waitUntil([](const sim::ModemModel &m) { return m.received().find("Result: ") != std::string::npos; },
                                   std::chrono::seconds(60)));
    const QString shown = QString::fromStdString(terminal.received());
    // The progress line: rewritten in place (CR), ended once (LF) before the
    // next event line.
    const int start = shown.indexOf("Programming FLASHROM on COM1.\n");
    const int end = shown.indexOf("\nFlash file upload sent successfully!");
    ASSERT_GE(start, 0) << shown.toStdString();
    ASSERT_GT(end, start) << shown.toStdString();
    const QString progress = shown.mid(start, end - start).section('\n', 1);
    EXPECT_FALSE(progress.contains('\n'));
    EXPECT_FALSE(shown.contains("Upload: "));
    const QStringList updates = progress.split('\r', Qt::SkipEmptyParts);
    ASSERT_GE(updates.size(), 8) << "a report at least for each of the 8 blocks";
    const QRegularExpression form(QStringLiteral(R"(^\[[#.]{20}\] +(\d+)%  (\d+) of %1 bytes  \d+ CPS  \d+:\d\d left *$)")
                                      .arg(firmware.size()));
    qint64 lastBytes = -1;
    for (const QString &u : updates) {
        const QRegularExpressionMatch m = form.match(u);
        ASSERT_TRUE(m.hasMatch()) << u.toStdString();
        EXPECT_GE(m.captured(2).toLongLong(), lastBytes);
        lastBytes = m.captured(2).toLongLong();
        EXPECT_LT(u.size(), 80) << "never as wide as the terminal";
    }
    EXPECT_TRUE(updates.last().contains(QStringLiteral("] 100%  %1 of %1 bytes").arg(firmware.size()))) << updates.last().toStdString();
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
}

// --- bad arguments -------------------------------------------------------------

struct BadCase {
    const char *name;
    std::vector<std::string> args;
    const char *problem; // in the one line on stderr
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class CliBadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(CliBadArguments, OneLineExitTwoAndThePortNeverOpened)
{
    const BadCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QDir dir(cwd.path());
    cwd.write("fw.hex", "data");
    cwd.write(".hidden.hex", "data");
    cwd.write("fw?.hex", "data");
    dir.mkdir("folder.hex");
    ASSERT_EQ(::mkfifo(dir.filePath("pipe.hex").toLocal8Bit().constData(), 0600), 0);
    {
        QFile big(dir.filePath("big.hex")); // sparse: takes no room on the disk
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64{1} << 31));
    }
    ModelRun run;
    const sim::ModemModel &modem = run.attach(1);

    const CliResult r = run.run(c.args);

    EXPECT_EQ(r.code, cli::ExitCode::BadArguments) << c.name;
    if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
        // Asked for JSON: the result object says what the line on stderr says.
        const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(result["event"].toString(), "result") << r.out;
        EXPECT_EQ(result["exit_code"].toInt(), cli::exitNumber(cli::ExitCode::BadArguments)) << r.out;
        EXPECT_TRUE(result["error"].toString().contains(c.problem)) << r.out;
    } else {
        EXPECT_EQ(r.out, "") << c.name;
    }
    const QStringList lines = linesOf(r.err);
    ASSERT_EQ(lines.size(), 1) << c.name << ": " << r.err;
    EXPECT_TRUE(lines[0].startsWith("vintrelle-flash: ")) << r.err;
    EXPECT_TRUE(lines[0].contains(c.problem)) << c.name << ": " << r.err;
    EXPECT_TRUE(lines[0].endsWith("Try 'vintrelle-flash --help' for more information.")) << r.err;
    EXPECT_TRUE(modem.received().empty()) << c.name;
    EXPECT_FALSE(QFile::exists(dir.filePath("APD.LOG"))) << c.name << ": the line was opened";
}

const std::string kLong = std::string(80, 'a') + ".hex";
const BadCase kBadCases[] = {
    {"unknown short option", {"-p", "1", "-f", "fw.hex", "-x"}, "unknown option '-x'"},
    {"an option after --", {"-p", "1", "-f", "fw.hex", "--", "--list"}, "unexpected argument '--list'"},
    {"alias given twice", {"-p", "1", "-b", "19200", "--baud", "38400", "-f", "fw.hex"}, "option '--speed' given twice"},
    {"short value missing", {"-f", "fw.hex", "-p"}, "option '-p' needs a value"},
    {"quiet and verbose", {"-qv", "-p", "1", "-f", "fw.hex"}, "exclude each other"},
    {"two devices and a COM number", {"-p", "/dev/null", "--device", "/dev/zero", "-p", "2", "-f", "fw.hex"},
     "names the port of one device"},
    {"JSON, bad file", {"--json", "-p", "1", "-f", "nothere.hex"}, "'nothere.hex': no such file"},
    {"unknown option", {"--port", "1", "--file", "fw.hex", "--fast"}, "unknown option '--fast'"},
    {"stray argument", {"--port", "1", "fw.hex"}, "unexpected argument 'fw.hex'"},
    {"option twice", {"--port", "1", "--port", "2", "--file", "fw.hex"}, "option '--port' given twice"},
    {"value missing", {"--file", "fw.hex", "--port"}, "option '--port' needs a value"},
    {"port 0", {"--port", "0", "--file", "fw.hex"}, "port '0' is not one of 1 to 4"},
    {"port 5", {"--port", "5", "--file", "fw.hex"}, "port '5' is not one of 1 to 4"},
    {"port COM1", {"--port", "COM1", "--file", "fw.hex"}, "port 'COM1' is not one of 1 to 4"},
    {"speed 9600", {"--port", "1", "--speed", "9600", "--file", "fw.hex"}, "speed '9600' is not one of"},
    {"speed with a blank", {"--port", "1", "--speed", "19200 ", "--file", "fw.hex"}, "speed '19200 ' is not one of"},
    {"no port", {"--file", "fw.hex"}, "no port"},
    {"no file", {"--port", "1"}, "no firmware file"},
    {"nothing asked", {"--json"}, "nothing to do"},
    {"--list with a port", {"--list", "--port", "1"}, "--list takes no --port"},
    {"--list with --verify", {"--list", "--verify"}, "--list takes no --verify"},
    {"--no-probe without --list", {"--no-probe", "--json"}, "--no-probe goes with --list"},
    {"--ports with a file", {"--ports", "--file", "fw.hex"}, "--ports takes no --file"},
    {"missing file", {"--port", "1", "--file", "nothere.hex"}, "'nothere.hex': no such file"},
    {"a folder", {"--port", "1", "--file", "folder.hex"}, "'folder.hex': is a folder"},
    {"a FIFO", {"--port", "1", "--file", "pipe.hex"}, "'pipe.hex': is a FIFO"},
    {"over 2 GiB", {"--port", "1", "--file", "big.hex"}, "'big.hex': is larger than 2 GiB"},
    {"hidden file", {"--port", "1", "--file", ".hidden.hex"}, "hidden files"},
    {"wildcard in the name", {"--port", "1", "--file", "fw?.hex"}, "wildcards"},
    {"path too long", {"--port", "1", "--file", kLong}, "longer than 79 characters"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliBadArguments, ::testing::ValuesIn(kBadCases));

// --- the option forms: short options and aliases are their long forms -------

struct FormCase {
    std::vector<std::string> given;
    std::vector<std::string> longForm;
};

std::string describe(const cli::ParsedArguments &p)
{
    const cli::Options &o = p.options;
    std::ostringstream s;
    s << "problem=" << p.problem << " command=" << static_cast<int>(o.command) << " port=" << o.port
      << " device=" << o.device << " speed=" << o.speed << " file=" << o.file << " json=" << o.json
      << " force=" << o.force << " verbosity=" << static_cast<int>(o.verbosity);
    return s.str();
}

TEST(CliOptionForms, EachShortFormAndAliasMeansItsLongForm)
{
    const FormCase cases[] = {
        {{"-p", "2", "-f", "fw.hex"}, {"--port", "2", "--file", "fw.hex"}},
        {{"-p2", "-ffw.hex"}, {"--port=2", "--file=fw.hex"}},
        {{"-p", "1", "-b", "57600", "-f", "fw.hex"}, {"--port", "1", "--speed", "57600", "--file", "fw.hex"}},
        {{"-p", "1", "--baud", "19200", "-f", "fw.hex"}, {"--port", "1", "--speed", "19200", "--file", "fw.hex"}},
        {{"-p", "/dev/ttyUSB0", "-f", "fw.hex"}, {"--device", "/dev/ttyUSB0", "--file", "fw.hex"}},
        {{"--port=by-id/usb-x", "-f", "fw.hex"}, {"--device", "by-id/usb-x", "--file", "fw.hex"}},
        {{"-q", "-p", "1", "-f", "fw.hex"}, {"--quiet", "--port", "1", "--file", "fw.hex"}},
        {{"-v", "-p", "1", "-f", "fw.hex", "--"}, {"--verbose", "--port", "1", "--file", "fw.hex"}},
        {{"-l"}, {"--list"}},
        {{"-l", "--json", "--"}, {"--list", "--json"}},
        {{"-l", "--no-probe"}, {"--ports"}},
        {{"-V"}, {"--version"}},
        {{"-h"}, {"--help"}},
        {{"-f", "-odd-name.hex", "-p", "3"}, {"--file=-odd-name.hex", "--port", "3"}},
    };
    for (const FormCase &c : cases) {
        const cli::ParsedArguments given = cli::parseArguments(c.given);
        const cli::ParsedArguments longForm = cli::parseArguments(c.longForm);
        EXPECT_EQ(given.problem, "") << c.given[0];
        EXPECT_EQ(describe(given), describe(longForm)) << c.given[0];
    }
    EXPECT_EQ(cli::parseArguments({"-q", "-p", "1", "-f", "x"}).options.verbosity, cli::Verbosity::Quiet);
    EXPECT_EQ(cli::parseArguments({"-p", "/dev/ttyUSB0", "-f", "x"}).options.port, 1);
}

} // namespace

} // namespace test_cli
