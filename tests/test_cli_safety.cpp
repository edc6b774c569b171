// The terminal face when what is around it is hostile or broken: diagnostic
// files it cannot write (which file, where and why), a firmware file that is
// not the one expected (--sha256), a port a rack names (--name), names that
// carry control characters, too little memory, and the open-file limit. The
// runs go against the modem model on a virtual clock; what the output claims
// is compared with what the modem received.
#include "app/control/exit_codes.h"
#include "app/cli/cli_options.h"
#include "app/cli/rack_run.h"
#include "app/cli/terminal_run.h"
#include "app/cli/visible_text.h"
#include "platform/process_limits.h"
#include "support/intel_hex_writer.h"
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/tmpfs_folder.h"
#include "support/virtual_clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <system_error>

#include <sys/resource.h>

namespace test_cli_safety {

using namespace vf;
namespace fs = std::filesystem;

namespace {

struct CliResult {
    cli::ExitCode code = cli::ExitCode::RunError;
    std::string out;
    std::string err;
};

// The terminal run against a modem model on COM1, on a virtual clock.
struct ModelRun {
    ModelRun() { driver.setAnswerDelay(10); }
    CliResult run(const std::vector<std::string> &args, std::function<PortAssignment()> findPorts = {})
    {
        if (!findPorts) {
            findPorts = [] {
                PortAssignment ports;
                ports.comDevice[1] = test::ModelDriver::deviceFor(1);
                return ports;
            };
        }
        std::ostringstream out;
        std::ostringstream err;
        CliResult r;
        r.code = cli::runTerminal(args, cli::CliIo{out, err, -1}, clock, driver.borrow(), findPorts);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    test::VirtualClock clock;
    test::ModelDriver driver{clock};
};

QByteArray firmwareImage(int size, unsigned seed)
{
    return QByteArray::fromStdString(test::intelHexImage(static_cast<uint64_t>(size), "\r\n", seed));
}

std::string sha256Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// --- the diagnostic files ------------------------------------------------------------

struct FilesCase {
    const char *name;
    // Makes the current folder what the case needs (the firmware stays in
    // `home`); returns the folder the message must name.
    std::function<std::string(const QString &home, std::optional<test::FullFolder> &full)> enter;
    const char *dosText; // what the event log says, the window's words
    const char *reason;  // what the terminal adds: the system's words
    bool linksPlanted = false;
};

void PrintTo(const FilesCase &c, std::ostream *os) { *os << c.name; }

class CliDiagnosticFiles : public ::testing::TestWithParam<FilesCase> {
protected:
    void TearDown() override { QDir::setCurrent(home_.path()); }
    test::ScopedTempCwd home_;
};

// A flash that succeeds in a folder where APD.TRC and APD.LOG cannot be
// written still succeeds, and its error line names both files, the folder
// and the reason in the system's words, not only the DOS text.
TEST_P(CliDiagnosticFiles, ASuccessfulFlashSaysWhichFilesWhereAndWhy)
{
    const FilesCase &c = GetParam();
    const QByteArray firmware = firmwareImage(3000, 21);
    const std::string fw = home_.write("fw.hex", firmware).toStdString();
    std::optional<test::FullFolder> full;
    const std::string folder = c.enter(home_.path(), full);
    if (full && full->mountNotPermitted())
        GTEST_SKIP() << full->problem();
    ASSERT_FALSE(folder.empty()) << (full ? full->problem() : "");

    ModelRun run;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    const sim::ModemModel &modem = run.driver.attach(1, b);
    const CliResult r = run.run({"--port", "1", "--file", fw});

    EXPECT_EQ(r.code, cli::ExitCode::Success) << r.out << r.err;
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    EXPECT_EQ(r.err, "vintrelle-flash: error: could not write the diagnostic files APD.TRC and APD.LOG in " + folder
                         + ": " + c.reason + "\n");
    EXPECT_NE(r.out.find(std::string("Could not write the diagnostic files APD.TRC and APD.LOG: ") + c.dosText + ".\n"),
              std::string::npos)
        << r.out;
    if (c.linksPlanted) {
        EXPECT_EQ(test::readFile("notes.txt"), "someone's notes");
        EXPECT_TRUE(fs::is_symlink("APD.TRC"));
        EXPECT_TRUE(fs::is_symlink("APD.LOG"));
        EXPECT_FALSE(fs::exists("missing-profile")); // not made through the dangling link
    }
}

const FilesCase kFilesCases[] = {
    {"current folder deleted",
     [](const QString &home, std::optional<test::FullFolder> &) {
         const QString gone = home + "/gone";
         if (!QDir().mkdir(gone) || !QDir::setCurrent(gone) || !QDir().rmdir(gone))
             return std::string();
         return gone.toStdString() + " (deleted)";
     },
     "Path not found", "No such file or directory"},
    {"current folder on a full disk",
     [](const QString &, std::optional<test::FullFolder> &full) {
         full.emplace();
         if (!full->problem().empty() || !QDir::setCurrent(full->path()))
             return std::string();
         return full->path().toStdString();
     },
     "Disk is full", "No space left on device"},
    // Another user's links in a shared folder: their files stay as they
    // were, and nothing is written through the links.
    {"links planted in the files' places",
     [](const QString &home, std::optional<test::FullFolder> &) {
         std::ofstream((home + "/notes.txt").toStdString()) << "someone's notes";
         fs::create_symlink("notes.txt", (home + "/APD.TRC").toStdString());
         fs::create_symlink("missing-profile", (home + "/APD.LOG").toStdString());
         return home.toStdString();
     },
     "File access denied", "it is a symbolic link", true},
};

INSTANTIATE_TEST_SUITE_P(Folders, CliDiagnosticFiles, ::testing::ValuesIn(kFilesCases));

// --- the file the rack checked, and the port it names ------------------------------------

// A run given the SHA-256 of the file its rack checked sends that file or
// nothing; a run given a name says it where its event lines say "COMn".
TEST(CliRackArguments, TheFileMustBeTheOneCheckedAndThePortHasItsName)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareImage(3000, 23);
    cwd.write("fw.hex", firmware);
    const std::string other = sha256Of(firmwareImage(3000, 24));
    // Given in capitals: the digits are what counts.
    const std::string same = QByteArray::fromStdString(sha256Of(firmware)).toUpper().toStdString();
    const std::string name = "usb-FTDI_FT232R_USB_UART_A9J1K2LM-if00-port0";

    ModelRun planted;
    const sim::ModemModel &untouched = planted.driver.attach(1, sim::Behaviour{});
    const CliResult refused = planted.run({"--port", "1", "--file", "fw.hex", "--sha256", other});
    EXPECT_EQ(refused.code, cli::ExitCode::BadArguments);
    EXPECT_NE(refused.err.find("firmware file 'fw.hex' is not the file expected: its SHA-256 is " + sha256Of(firmware)
                               + ", not " + other + "; nothing was sent"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(untouched.received().empty());

    ModelRun checked;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    const sim::ModemModel &modem = checked.driver.attach(1, b);
    const CliResult r = checked.run(
        {"--device", test::ModelDriver::deviceFor(1), "--name", name, "--file", "fw.hex", "--sha256", same});
    EXPECT_EQ(r.code, cli::ExitCode::Success) << r.err;
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    for (const char *line : {"Device Present on ", "Entering FLASH mode on ", "Programming FLASHROM on "})
        EXPECT_NE(r.out.find(line + name + ".\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("COM1"), std::string::npos) << r.out;

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--port", "1", "--file", "fw.hex", "--sha256", "12ab"},
          std::vector<std::string>{"--list", "--name", "x"}}) {
        ModelRun bad;
        EXPECT_EQ(bad.run(args).code, cli::ExitCode::BadArguments) << args[args.size() - 2];
    }
}

// --- a firmware file refused: the same words from one run and from a rack -------------------

struct RefusalCase {
    const char *name;
    const char *file;
    bool otherSha256;            // --sha256 names another file's
    bool force;
    const char *lastLine;        // the last line said of the file
    std::optional<cli::ExitCode> code; // none: the runs go on
};

// A file a rack refuses is refused as a single run refuses it: the same
// lines on standard error in the same order, the same error and notice
// objects with --json, the same status, and no port touched; a file sent
// with --force is said so the same way before either goes on.
TEST(CliFirmwareRefusal, ARackSaysWhatASingleRunSays)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareImage(2000, 41));
    cwd.write("bad.hex", ":10000000\r\nnot hex at all\r\n");
    const std::string other = sha256Of(firmwareImage(2000, 42));
    const RefusalCase cases[] = {
        {"not Intel HEX", "bad.hex", false, false, "--force sends it as it is", cli::ExitCode::FirmwareRejected},
        {"another file's SHA-256", "fw.hex", true, false, "nothing was sent", cli::ExitCode::BadArguments},
        {"not Intel HEX, sent with --force", "bad.hex", false, true, "--force: sending it as it is", std::nullopt},
    };
    // The error and notice objects of a JSON stream, as "event: message".
    const auto notices = [](const std::string &out) {
        QStringList said;
        for (const QByteArray &line : QByteArray::fromStdString(out).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event") == "error" || o.value("event") == "notice")
                said << o.value("event").toString() + ": " + o.value("message").toString();
        }
        return said;
    };
    for (const RefusalCase &c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args{"--file", c.file};
            if (c.otherSha256)
                args.insert(args.end(), {"--sha256", other});
            if (c.force)
                args.push_back("--force");
            if (json)
                args.push_back("--json");
            const std::string what = std::string(c.name) + (json ? ", JSON" : "");

            ModelRun single;
            const sim::ModemModel &modem = single.driver.attach(1, sim::Behaviour{});
            std::vector<std::string> one{"--port", "1"};
            one.insert(one.end(), args.begin(), args.end());
            const CliResult run = single.run(one);

            cli::Options options = cli::parseArguments(args).options;
            options.command = cli::Command::Rack;
            options.devices = {"/dev/fake-a", "/dev/fake-b"};
            int started = 0;
            std::ostringstream rackOut, rackErr;
            SteadyClock clock;
            const cli::ExitCode rackCode = cli::runRack(
                options, cli::CliIo{rackOut, rackErr, -1}, clock, {}, "program",
                [&](const QString &, const QStringList &, const cli::RunFolder &, cli::PortProcessEvents events) {
                    ++started;
                    events.ended(cli::exitNumber(cli::ExitCode::NoModem), false);
                    return std::unique_ptr<cli::PortProcess>();
                });

            const size_t end = run.err.find(c.lastLine);
            ASSERT_NE(end, std::string::npos) << what << ": " << run.err;
            const std::string said = run.err.substr(0, run.err.find('\n', end) + 1);
            EXPECT_EQ(rackErr.str().substr(0, said.size()), said) << what;
            if (json) {
                const QStringList fromRack = notices(rackOut.str());
                EXPECT_EQ(notices(run.out).mid(0, fromRack.size()), fromRack) << what;
                EXPECT_TRUE(fromRack.last().endsWith(c.lastLine)) << what;
            }
            if (c.code) {
                EXPECT_EQ(run.code, *c.code) << what;
                EXPECT_EQ(rackCode, *c.code) << what;
                EXPECT_TRUE(modem.received().empty()) << what;
                EXPECT_EQ(started, 0) << what;
            } else {
                EXPECT_FALSE(modem.firmware().empty()) << what;
                EXPECT_EQ(started, 2) << what;
            }
        }
    }
}

// --- control characters ------------------------------------------------------------------

TEST(VisibleText, ControlCharactersAreShownNotObeyed)
{
    const std::pair<std::string, std::string> rows[] = {
        {"fw.hex", "fw.hex"},
        {"fw\x1b]0;owned\x07.hex", "fw\\x1b]0;owned\\x07.hex"}, // a title set, a bell
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"tab\there\nnext\rcr\x7f", "tab\\x09here\\x0anext\\x0dcr\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"}, // UTF-8 text as it is
        {"csi\xc2\x9b" "31m", "csi\\u009b31m"},                   // U+009B, a C1 control in UTF-8
        {"csi\x9b" "31m", "csi\\x9b31m"},                          // the same byte alone: 8-bit terminals obey it
        {"caf\xe9", "caf\xe9"},                                     // Latin-1 text as it is
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (const auto &[text, shown] : rows)
        EXPECT_EQ(cli::visibleText(text), shown) << shown;
}

// A firmware file named with escape sequences is named in every line on
// standard error and standard output with them written out; JSON keeps the
// name as it is, escaped its own way.
TEST(CliControlCharacters, ANameWithEscapeSequencesNeverReachesTheTerminalRaw)
{
    test::ScopedTempCwd cwd;
    const std::string hostile = "fw\x1b]0;owned\x07\x1b[31m.hex";
    cwd.write(QString::fromStdString(hostile), "not Intel HEX\r\n");
    const std::string missing = "gone\x1b[2J.hex";
    for (const bool json : {false, true}) {
        for (const std::string &file : {hostile, missing}) {
            ModelRun run;
            std::vector<std::string> args{"--port", "1", "--file", file};
            if (json)
                args.push_back("--json");
            const CliResult r = run.run(args);
            EXPECT_EQ(r.code, file == hostile ? cli::ExitCode::FirmwareRejected : cli::ExitCode::BadArguments);
            for (const std::string &text : {r.out, r.err}) {
                EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
                EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
            }
            EXPECT_NE(r.err.find(cli::visibleText(file)), std::string::npos) << r.err;
            if (json) {
                const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
                const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(last)).object();
                EXPECT_TRUE(result.value("file").toString().toStdString() == file
                            || result.value("error").toString().toStdString().find(file) != std::string::npos)
                    << last;
            }
        }
    }
}

// --- too little memory, too few descriptors -------------------------------------------

// What no handler catches ends the run with one line (and its error object
// with --json) and status 1, not with the runtime's abort.
TEST(CliResources, OutOfMemoryOrNoThreadIsOneLineAndStatusOne)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareImage(2000, 25));
    const std::pair<std::function<PortAssignment()>, const char *> rows[] = {
        {[]() -> PortAssignment { throw std::bad_alloc(); },
         "vintrelle-flash: error: out of memory (is a limit such as 'ulimit -v' set too low?)\n"},
        {[]() -> PortAssignment {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         "vintrelle-flash: error: Resource temporarily unavailable\n"},
    };
    for (const auto &[fails, line] : rows) {
        for (const bool json : {false, true}) {
            ModelRun run;
            std::vector<std::string> args{"--port", "1", "--file", "fw.hex"};
            if (json)
                args.push_back("--json");
            const CliResult r = run.run(args, fails);
            EXPECT_EQ(r.code, cli::ExitCode::RunError);
            EXPECT_EQ(r.err, line);
            if (json) {
                EXPECT_NE(r.out.find(R"({"event":"error","message":"error: )"), std::string::npos) << r.out;
            }
        }
    }
}

TEST(CliResources, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne)
{
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const unsigned long now = raiseOpenFileLimit();
    struct rlimit raised {};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
    EXPECT_EQ(now, static_cast<unsigned long>(saved.rlim_max));
}

} // namespace

} // namespace test_cli_safety
