// The rack run without processes: the one exit status of many ports, what
// each port's JSON lines make of its live line, the summary and the count
// line, which ports --all takes, and the supervisor over scripted port runs.
#include "app/cli/cli_options.h"
#include "app/control/exit_codes.h"
#include "app/cli/rack_run.h"
#include "app/cli/rack_view.h"
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"
#include "support/json_vocabulary_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace test_rack {

using namespace vf;
using namespace vf::cli;

namespace {

RackPortView viewFrom(const std::vector<const char *> &lines)
{
    RackPortView v;
    v.name = "COM1";
    v.device = "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0";
    for (const char *l : lines)
        applyRunObject(v, QJsonDocument::fromJson(l).object());
    return v;
}

// --- the rack's status --------------------------------------------------------------

TEST(RackStatus, TheMostSeriousPortDecidesAndPortsWithoutAModemDoNotCount)
{
    struct Case {
        std::vector<RackOutcome> codes;
        int signal;
        ExitCode expected;
    };
    using enum ExitCode;
    const RackOutcome refusedInLoader(FlashModeRefused, ModemState::InBootLoader);
    const RackOutcome refusedUnknown(FlashModeRefused, ModemState::Unknown);
    const RackOutcome refusedRunning(FlashModeRefused, ModemState::RunningItsCode);
    const Case cases[] = {
        {{}, 0, NoModem},                                   // no ports at all
        {{NoModem, NoModem}, 0, NoModem},                   // nothing of the family anywhere
        {{Success, NoModem, NoModem}, 0, Success},          // the one modem flashed
        {{Success, FlashModeRefused, NoVerdict, PortUnavailable, NoModem}, 0, PortUnavailable},
        {{CodeNotStarted, VerdictNotSuccessful}, 0, VerdictNotSuccessful},
        {{Success, DidNotComeBack, FlashModeRefused}, 0, DidNotComeBack}, // did not come back ranks above a refusal
        {{UploadFailed, RunError, PortUnavailable}, 0, RunError},
        {{Success, UploadFailed}, SIGINT, InterruptedBySigint}, // interrupted: the signal's status
        {{Success}, SIGTERM, InterruptedBySigterm},
        {{InterruptedBySighup, RunError}, 0, RunError},     // a run a signal of its own ended
        // A refused flash mode whose modem was not restarted into its code
        // is no untouched modem: it ranks above a code that did not start.
        {{CodeNotStarted, refusedInLoader, DidNotComeBack}, 0, FlashModeRefused},
        {{refusedUnknown, CodeNotStarted}, 0, FlashModeRefused},
        {{NoVerdict, refusedInLoader}, 0, NoVerdict},
        {{refusedRunning, CodeNotStarted}, 0, CodeNotStarted},
    };
    for (const Case &c : cases) {
        std::ostringstream name;
        for (const RackOutcome &o : c.codes)
            name << o.code << (o.modem ? "*" : "") << ' ';
        EXPECT_EQ(rackExitCode(c.codes, c.signal), c.expected) << name.str() << "signal " << c.signal;
    }
    // A status no run ends with, read from a run's result or its process,
    // is an unexpected error: the most serious.
    const RackPortView odd = viewFrom({R"({"event":"result","exit_code":99})"});
    EXPECT_EQ(odd.exitCode, RunError);
    EXPECT_EQ(rackExitCode({Success, outcomeOf(odd)}, 0), RunError);
}

// --- one port's line, from its run's JSON ------------------------------------------

TEST(RackView, APortsRunBecomesItsLiveLineAndItsRowOfTheSummary)
{
    RackPortView v = viewFrom({R"({"event":"stage","stage":"probing","modem_state":"untouched"})"});
    EXPECT_EQ(stageText(v), "probing");
    // The event lines are shown, never read: only the run's stage moves it.
    EXPECT_FALSE(applyRunObject(
        v, QJsonDocument::fromJson(R"({"event":"log","line":"Entering FLASH mode on COM1."})").object()));
    EXPECT_EQ(stageText(v), "probing");
    applyRunObject(v, QJsonDocument::fromJson(R"({"event":"stage","stage":"flash_mode","modem_state":"boot_loader"})")
                          .object());
    EXPECT_EQ(stageText(v), "flash mode");
    applyRunObject(v, QJsonDocument::fromJson(
                          R"({"event":"progress","percent":45,"bytes":118000,"total":262144,"cps":11404,"remaining_s":73})")
                          .object());
    const std::string sending = rackLiveLine(v, 4, 18, 79);
    EXPECT_EQ(sending, "COM1  FTDI_FT232R_A1B2C3  sending [#####.......]  45%  11404 CPS  1:13 left");
    // A narrow terminal: the device gives way (its end kept), then the
    // line is cut, never wrapped.
    const std::string narrow = rackLiveLine(v, 4, 18, 60);
    EXPECT_LE(narrow.size(), 60u);
    EXPECT_NE(narrow.find("  ~1B2C3  sending [#####.......]  45%"), std::string::npos) << narrow;
    EXPECT_EQ(rackPlainLine(v), "COM1: sending 45%, 11404 CPS, 1:13 left");

    applyRunObject(v, QJsonDocument::fromJson(R"({"event":"stage","stage":"verdict","modem_state":"boot_loader"})")
                          .object());
    EXPECT_EQ(stageText(v), "verdict");
    applyRunObject(
        v, QJsonDocument::fromJson(R"({"event":"stage","stage":"restarted","modem_state":"running_its_code"})").object());
    EXPECT_EQ(stageText(v), "restarted");
    applyRunObject(v, QJsonDocument::fromJson(R"({"event":"result","exit_code":0,"seconds":24.5,)"
                                              R"("identification_before":"Tarrowline Vintrelle 33.6 v2.14",)"
                                              R"("identification_after":"Tarrowline Vintrelle 33.6 v2.15"})")
                          .object());
    EXPECT_EQ(rackLiveLine(v, 4, 18, 200),
              "COM1  FTDI_FT232R_A1B2C3  flashed, verified (24.5 s): Tarrowline Vintrelle 33.6 v2.15");
    // Later lines change nothing once the result is in.
    EXPECT_FALSE(applyRunObject(v, QJsonDocument::fromJson(R"({"event":"progress","percent":1})").object()));

    RackPortView refused = viewFrom({R"({"event":"result","exit_code":5,"seconds":0.6})"});
    refused.name = "COM2";
    refused.device = "/dev/ttyUSB1";
    RackPortView foreign = viewFrom({R"({"event":"result","exit_code":4,"seconds":2.1})"});
    foreign.name = "ttyS4";
    foreign.device = "/dev/ttyS4";
    RackPortView crashed = viewFrom({R"({"event":"stage","stage":"probing","modem_state":"untouched"})"});
    applyRunEnd(crashed, 0, true);
    EXPECT_EQ(crashed.exitCode, ExitCode::RunError);

    const std::vector<RackPortView> all{v, refused, foreign, crashed};
    EXPECT_EQ(rackCountLine(all), "1 flashed, 2 failed, 1 not this family");
    const std::vector<std::string> table = rackSummaryTable(all);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].rfind("Port ", 0), 0u) << table[0];
    EXPECT_NE(table[1].find("Tarrowline Vintrelle 33.6 v2.14 -> Tarrowline Vintrelle 33.6 v2.15  flashed, verified"),
              std::string::npos)
        << table[1];
    EXPECT_NE(table[2].find("ttyUSB1"), std::string::npos);
    EXPECT_EQ(table[2].substr(table[2].size() - 5), "  0.6") << table[2];
    EXPECT_NE(table[3].find("not this family"), std::string::npos);
    // The columns line up: every row's result starts where the header's does.
    const size_t result = table[0].find("Result");
    const char *results[] = {"flashed, verified", "the modem refused flash mode", "not this family",
                             "killed during the probe: the modem untouched"};
    for (size_t k = 1; k < table.size(); ++k)
        EXPECT_EQ(table[k].substr(result, std::string(results[k - 1]).size()), results[k - 1]) << table[k];
    // The JSON summary: each row's result as a word (the one its run's
    // flash record holds), the table's words as its text.
    const QJsonArray rows = rackSummaryObject(all, ExitCode::RunError, 1, 0).value("ports").toArray();
    ASSERT_EQ(rows.size(), 4);
    const char *words[] = {"flashed_verified", "flash_mode_refused", "not_this_family", "run_error"};
    for (qsizetype k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].toObject().value("result"), words[k]);
        EXPECT_EQ(rows[k].toObject().value("text"), results[k]);
    }
}

// A run that ended without its result (killed): the last stage it told, and
// the modem's state it gave with it, say where the modem was left, in every
// place the rack shows a port's result.
TEST(RackView, AKilledRunSaysWhereItsModemWasLeft)
{
    struct Case {
        std::vector<const char *> lines;
        const char *result;
        const char *state; // the summary's "modem_state"
    };
    const char *const probing = R"({"event":"stage","stage":"probing","modem_state":"untouched"})";
    const char *const entering = R"({"event":"stage","stage":"flash_mode","modem_state":"boot_loader"})";
    const char *const programming =
        R"({"event":"stage","stage":"uploading","modem_state":"boot_loader_with_part_of_the_firmware"})";
    const char *const progress = R"({"event":"progress","percent":31,"cps":11000,"remaining_s":20})";
    const char *const sent = R"({"event":"stage","stage":"verdict","modem_state":"boot_loader"})";
    const char *const failed =
        R"({"event":"stage","stage":"verdict","modem_state":"boot_loader_with_part_of_the_firmware"})";
    const char *const restarted = R"({"event":"stage","stage":"restarted","modem_state":"running_its_code"})";
    // Event lines that would tell another story change nothing.
    const char *const misleading = R"({"event":"log","line":"Modem responded correctly -- starting modem code!"})";
    const Case cases[] = {
        {{}, "killed during the probe: the modem untouched", "untouched"},
        {{probing, misleading}, "killed during the probe: the modem untouched", "untouched"},
        {{probing, entering}, "killed in flash mode: left in its boot loader", "boot_loader"},
        {{probing, entering, programming, progress},
         "killed during the upload: left in its boot loader with part of the firmware",
         "boot_loader_with_part_of_the_firmware"},
        // The transfer started, not one progress report yet: the upload has begun.
        {{probing, entering, programming}, "killed during the upload: left in its boot loader with part of the firmware",
         "boot_loader_with_part_of_the_firmware"},
        {{probing, entering, programming, progress, sent}, "killed during the verdict wait: left in its boot loader",
         "boot_loader"},
        {{probing, entering, programming, progress, failed},
         "killed during the verdict wait: left in its boot loader with part of the firmware",
         "boot_loader_with_part_of_the_firmware"},
        {{probing, entering, programming, progress, sent, restarted},
         "killed after the restart: the modem running its code", "running_its_code"},
    };
    for (const Case &c : cases) {
        RackPortView v = viewFrom(c.lines);
        // A run that said anything at all started.
        applyRunObject(v, QJsonDocument::fromJson(R"({"event":"log","line":"Device Present on COM1."})").object());
        applyRunEnd(v, 0, true);
        EXPECT_EQ(v.exitCode, ExitCode::RunError);
        EXPECT_EQ(resultText(v), c.result);
        EXPECT_NE(rackLiveLine(v, 4, 18, 200).find(c.result), std::string::npos) << rackLiveLine(v, 4, 18, 200);
        EXPECT_EQ(rackPlainLine(v), std::string("COM1: ") + c.result + " (exit code 1, 0.0 s)");
        const std::vector<RackPortView> one{v};
        EXPECT_NE(rackSummaryTable(one)[1].find(c.result), std::string::npos) << rackSummaryTable(one)[1];
        const QJsonObject row = rackSummaryObject(one, ExitCode::RunError, 1, 0).value("ports").toArray().at(0).toObject();
        EXPECT_EQ(row.value("text").toString().toStdString(), c.result);
        EXPECT_EQ(row.value("result").toString(), "run_error") << c.result;
        EXPECT_EQ(row.value("modem_state").toString(), c.state) << c.result;
    }
    // A run's own result says where its modem is; a run that exits
    // without one is not called killed.
    RackPortView refused = viewFrom({entering, R"({"event":"result","exit_code":5,"modem_state":"boot_loader"})"});
    EXPECT_EQ(resultText(refused), "the modem refused flash mode: left in its boot loader");
    RackPortView interrupted =
        viewFrom({entering, programming, progress,
                  R"({"event":"result","exit_code":143,"interrupted":true,)"
                  R"("modem_state":"boot_loader_with_part_of_the_firmware"})"});
    EXPECT_EQ(resultText(interrupted), "interrupted during the upload: left in its boot loader with part of the firmware");
    RackPortView silent = viewFrom({entering, programming, progress});
    applyRunEnd(silent, 0, false);
    EXPECT_EQ(resultText(silent), "ended without a result during the upload: left in its boot loader with part of the firmware");
}

// --- which ports ----------------------------------------------------------------------

TEST(RackPorts, AllTakesEveryPortThereAndNamesItAsTheFinderDoes)
{
    test::ScopedTempCwd cwd;
    const QString a = cwd.write("a", "");
    const QString b = cwd.write("b", "");
    PortAssignment found;
    found.ports = {
        {a.toStdString(), "usb-FTDI_X_1-if00-port0", a.toStdString(), 1, false},
        {"/nonexistent/pinned", "", "", 2, true}, // a pin to nothing: not there
        {b.toStdString(), "usb-FTDI_X_5-if00-port0", b.toStdString(), 0, false},
    };
    Options all;
    all.all = true;
    std::vector<RackPort> ports = rackPorts(all, found);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[1].name, "usb-FTDI_X_5-if00-port0"); // beyond COM4: its by-id name
    EXPECT_EQ(portRunArguments(ports[0], all, "/fw/fw.hex"),
              (QStringList{"--device", a, "--port", "1", "--file", "/fw/fw.hex", "--speed", "115200", "--json"}));

    // Devices named: each once, after the port the finder knows it as.
    Options named;
    named.devices = {b.toStdString(), "/dev/pts/7", b.toStdString(), "/dev/pts/7"};
    named.verify = true;
    ports = rackPorts(named, found);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "usb-FTDI_X_5-if00-port0");
    EXPECT_EQ(ports[1].name, "pts_7");
    EXPECT_TRUE(portRunArguments(ports[1], named, "../fw.hex").contains("--verify"));
}

TEST(RackOptions, AllAndSeveralDevicesMakeARackRun)
{
    const ParsedArguments all = parseArguments({"--all", "-f", "fw.hex", "--json"});
    ASSERT_EQ(all.problem, "");
    EXPECT_EQ(all.options.command, Command::Rack);
    EXPECT_TRUE(all.options.all);
    const ParsedArguments several = parseArguments({"-p", "/dev/ttyUSB0", "--device", "/dev/ttyUSB1", "-f", "fw.hex"});
    ASSERT_EQ(several.problem, "");
    EXPECT_EQ(several.options.command, Command::Rack);
    EXPECT_EQ(several.options.devices, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    const ParsedArguments one = parseArguments({"--device", "/dev/ttyUSB0", "-p", "2", "-f", "fw.hex"});
    ASSERT_EQ(one.problem, "");
    EXPECT_EQ(one.options.command, Command::Flash);
    EXPECT_EQ(one.options.port, 2);
    const std::pair<std::vector<std::string>, const char *> refused[] = {
        {{"--all", "-p", "1", "-f", "fw.hex"}, "--all takes no --port or --device"},
        {{"--all", "--device", "/dev/ttyUSB0", "-f", "fw.hex"}, "--all takes no --port or --device"},
        {{"--device", "/dev/a", "--device", "/dev/b", "-p", "2", "-f", "fw.hex"}, "names the port of one device"},
        {{"--all"}, "no firmware file"},
        {{"--all", "--list"}, "--list takes no --all"},
    };
    for (const auto &[args, problem] : refused)
        EXPECT_NE(parseArguments(args).problem.find(problem), std::string::npos) << parseArguments(args).problem;
}

// --- the supervisor over scripted runs ----------------------------------------------

// A port's run that says its lines and ends, a moment after it starts.
class ScriptedRun final : public PortProcess {
public:
    ScriptedRun(std::vector<QByteArray> lines, int code, bool crash, PortProcessEvents events)
    {
        QTimer::singleShot(0, [lines, code, crash, events] {
            for (const QByteArray &l : lines)
                events.line(l);
            events.ended(code, crash);
        });
    }
    void signal(int) override {}
};

TEST(RackSupervisor, EveryObjectNamesItsPortAndARunWithoutAResultStillGetsOne)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", QByteArray::fromStdString(test::intelHexImage(2000, "\r\n", 3)));
    Options options;
    options.command = Command::Rack;
    options.devices = {"/dev/fake-good", "/dev/fake-crash"};
    options.file = "fw.hex";
    options.json = true;
    std::vector<QStringList> started;
    const PortProcessStarter start = [&](const QString &, const QStringList &args, const RunFolder &folder,
                                         PortProcessEvents events) -> std::unique_ptr<PortProcess> {
        started.push_back(args);
        EXPECT_TRUE(folder.path.endsWith(args[1].mid(5))) << folder.path.toStdString();
        EXPECT_GE(folder.handle, 0);
        if (args[1] == "/dev/fake-good")
            return std::make_unique<ScriptedRun>(
                std::vector<QByteArray>{R"({"event":"log","line":"Device Present on COM1."})", "not json",
                                        R"({"event":"result","command":"flash","port":1,"exit_code":0,"seconds":1})"},
                0, false, events);
        return std::make_unique<ScriptedRun>(
            std::vector<QByteArray>{R"({"event":"log","line":"Device Present"})",
                                    R"({"event":"stage","stage":"uploading","modem_state":"boot_loader_with_part_of_the_firmware"})",
                                    R"({"event":"progress","percent":31})"},
            0, true, events);
    };
    std::ostringstream out, err;
    SteadyClock clock;
    const ExitCode code = runRack(options, CliIo{out, err, -1}, clock, {}, "program", start);

    EXPECT_EQ(code, ExitCode::RunError);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].mid(2, 3), (QStringList{"--file", "../fw.hex", "--speed"}));
    std::vector<QJsonObject> objects;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    ASSERT_EQ(objects.size(), 7u) << out.str(); // two logs, a stage, a progress, two results, the summary
    for (const QJsonObject &o : objects)
        EXPECT_EQ(test::wordsOutsideTheVocabulary(o), QStringList()) << out.str();
    int results = 0;
    for (size_t k = 0; k + 1 < objects.size(); ++k) {
        EXPECT_TRUE(objects[k].value("port").toString().startsWith("fake-")) << out.str();
        if (objects[k].value("event") == "result") {
            ++results;
            const bool good = objects[k].value("port") == "fake-good";
            EXPECT_EQ(objects[k].value("exit_code").toInt(), exitNumber(good ? ExitCode::Success : ExitCode::RunError));
            // The killed run's result, made by the rack: where it stopped.
            if (!good) {
                EXPECT_EQ(objects[k].value("modem_state").toString(), "boot_loader_with_part_of_the_firmware")
                    << out.str();
                EXPECT_EQ(objects[k].value("result").toString(), "run_error") << out.str();
            }
        }
    }
    EXPECT_EQ(results, 2);
    EXPECT_EQ(objects.back().value("event").toString(), "summary");
    EXPECT_EQ(objects.back().value("exit_code").toInt(), exitNumber(ExitCode::RunError));
    EXPECT_EQ(objects.back().value("count").toString(), "1 flashed, 1 failed");
    EXPECT_EQ(objects.back().value("ports").toArray().at(1).toObject().value("text").toString(),
              "killed during the upload: left in its boot loader with part of the firmware");
}

} // namespace

} // namespace test_rack
