// --verify on the terminal face, on the modem model and the virtual clock:
// after the restart the port is probed again; what that probe found decides
// the exit status, the result names the identification before and after,
// and the far end shows when the probes came and that they stop. Without
// --verify nothing more goes over the line.
#include "app/control/exit_codes.h"
#include "app/cli/restart_check.h"
#include "app/cli/terminal_run.h"
#include "modem/modem_commands.h"
#include "support/intel_hex_writer.h"
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/virtual_clock.h"
#include "support/json_vocabulary_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>

namespace test_cli_verify {

using namespace vf;

namespace {

const char *const kBefore = "Tarrowline Vintrelle 33.6 v2.14";
const char *const kNewer = "Tarrowline Vintrelle 33.6 v2.20";

struct ModelRun {
    cli::ExitCode code = cli::ExitCode::RunError;
    std::string out;
    std::vector<test::FarEndEvent> farEnd;
};

// One run of the program on COM1 with a model modem, the firmware "fw.hex"
// in the current folder.
ModelRun runOnModel(const std::vector<std::string> &args,
                    const std::function<void(sim::Behaviour &, test::ModelDriver &)> &setup,
                    const std::function<void(const test::FarEndEvent &)> &onEvent = nullptr)
{
    test::VirtualClock clock;
    auto device = std::make_unique<test::ModelDriver>(clock);
    test::ModelDriver &driver = *device;
    sim::Behaviour b;
    b.identification = kBefore;
    b.expectedFirmware = test::intelHexImage(3000, "\r\n", 5);
    driver.setAnswerDelay(10);
    if (setup)
        setup(b, driver);
    driver.attach(1, b);
    // The run owns the device and ends it before it returns: the far end is
    // noted as it goes.
    ModelRun run;
    driver.onEvent = [&run, &onEvent](const test::FarEndEvent &e) {
        run.farEnd.push_back(e);
        if (onEvent)
            onEvent(e);
    };
    const auto modelPorts = [] {
        PortAssignment ports;
        for (unsigned n = 1; n <= PortAssignment::kComPorts; ++n)
            ports.comDevice[n] = test::ModelDriver::deviceFor(static_cast<int>(n));
        return ports;
    };
    std::ostringstream out;
    std::ostringstream err;
    run.code = cli::runTerminal(args, cli::CliIo{out, err, -1}, clock, std::move(device), modelPorts);
    run.out = out.str();
    return run;
}

std::vector<QJsonObject> objectsOf(const std::string &out)
{
    std::vector<QJsonObject> objects;
    for (const QString &line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts))
        objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    return objects;
}

QStringList verifyLines(const std::string &out)
{
    QStringList lines;
    for (const QString &line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("Verify: "))
            lines << line;
    }
    return lines;
}

bool isCommand(const test::FarEndEvent &e, const char *text)
{
    return e.kind == test::FarEndEvent::Kind::Command && e.text == text;
}

// The stamps of the probes after the flash run's restart: each "AT" that
// reached the modem after its "ATGM".
std::vector<int64_t> probesAfterRestart(const std::vector<test::FarEndEvent> &farEnd, int64_t *restartAt)
{
    std::vector<int64_t> probes;
    bool restarted = false;
    for (const test::FarEndEvent &e : farEnd) {
        if (!restarted && isCommand(e, "ATGM")) {
            restarted = true;
            *restartAt = e.atMs;
        } else if (restarted && isCommand(e, "AT")) {
            probes.push_back(e.atMs);
        }
    }
    return probes;
}

struct VerifyCase {
    const char *name;
    std::function<void(sim::Behaviour &, test::ModelDriver &)> setup;
    cli::ExitCode code;
    const char *after;       // identification_after; nullptr: null
    std::optional<bool> cameBack;
    int probes;              // probes after the restart
    QStringList probeResults; // the result of each, as JSON names it
    const char *lastLine;    // the last "Verify:" line of the text run
};

void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.name; }

class CliVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(CliVerify, TheProbeAfterTheRestartDecides)
{
    const VerifyCase &c = GetParam();
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", QByteArray::fromStdString(test::intelHexImage(3000, "\r\n", 5)));

    const ModelRun json = runOnModel({"--json", "--verify", "--port", "1", "--file", "fw.hex"}, c.setup);

    EXPECT_EQ(json.code, c.code) << json.out;
    const std::vector<QJsonObject> objects = objectsOf(json.out);
    ASSERT_FALSE(objects.empty());
    const QJsonObject &result = objects.back();
    EXPECT_EQ(result.value("event"), "result");
    EXPECT_EQ(result.value("exit_code").toInt(-1), cli::exitNumber(c.code));
    EXPECT_EQ(result.value("identification_before"), kBefore);
    EXPECT_EQ(result.value("identification_after"), c.after ? QJsonValue(c.after) : QJsonValue());
    EXPECT_EQ(result.value("came_back"), c.cameBack ? QJsonValue(*c.cameBack) : QJsonValue());
    QStringList probeResults;
    for (const QJsonObject &o : objects) {
        EXPECT_EQ(test::wordsOutsideTheVocabulary(o), QStringList()) << json.out;
        if (o.value("event") == "verify" && o.contains("result"))
            probeResults << o.value("result").toString();
    }
    EXPECT_EQ(probeResults, c.probeResults);

    // The far end: the first probe a settle time after the restart's reply
    // (and the run's pause after it), and no more probes than the limit.
    int64_t restartAt = 0;
    const std::vector<int64_t> probes = probesAfterRestart(json.farEnd, &restartAt);
    ASSERT_EQ(static_cast<int>(probes.size()), c.probes);
    if (!probes.empty()) {
        EXPECT_GE(probes.front() - restartAt, cmd::kPauseStart + cli::kVerifySettleMs);
        EXPECT_LT(probes.front() - restartAt, cmd::kPauseStart + cli::kVerifySettleMs + 500);
        for (size_t k = 1; k < probes.size(); ++k)
            EXPECT_GE(probes[k] - probes[k - 1], cli::kVerifyRetryMs) << "probe " << k + 1;
        // Verified within the probes' limits, not left waiting.
        EXPECT_LT(probes.back() - restartAt, 15000);
    }

    // The same run as text: the lines after the run's, the last naming
    // the identification before and after.
    const ModelRun text = runOnModel({"--verify", "--port", "1", "--file", "fw.hex"}, c.setup);
    EXPECT_EQ(text.code, c.code);
    const QStringList lines = verifyLines(text.out);
    if (c.lastLine) {
        ASSERT_EQ(lines.size(), c.probes + 2) << text.out; // waiting, each probe, the identification
        EXPECT_EQ(lines.last(), c.lastLine);
        const QString resultLine = QString::fromStdString(text.out).trimmed().section('\n', -1);
        EXPECT_EQ(resultLine, QString("Result: %1 (exit code %2)").arg(cli::describeExitCode(c.code)).arg(cli::exitNumber(c.code)));
    } else {
        EXPECT_TRUE(lines.isEmpty()) << text.out;
    }
}

const VerifyCase kVerifyCases[] = {
    {"a new identification", [](sim::Behaviour &b, test::ModelDriver &) { b.identificationAfter = kNewer; },
     cli::ExitCode::Success, kNewer, true, 1, {"found"},
     "Verify: identification Tarrowline Vintrelle 33.6 v2.14 -> Tarrowline Vintrelle 33.6 v2.20"},
    {"the same identification", nullptr, cli::ExitCode::Success, kBefore, true, 1, {"found"},
     "Verify: identification Tarrowline Vintrelle 33.6 v2.14 -> Tarrowline Vintrelle 33.6 v2.14 (unchanged)"},
    // The code is not up yet at the first probe: the second finds it.
    {"answers the second probe",
     [](sim::Behaviour &b, test::ModelDriver &d) {
         b.identificationAfter = kNewer;
         d.setAnswerDelay("AT", 2, 3000); // the first "AT" after the restart
     },
     cli::ExitCode::Success, kNewer, true, 2, {"no_device", "found"},
     "Verify: identification Tarrowline Vintrelle 33.6 v2.14 -> Tarrowline Vintrelle 33.6 v2.20"},
    {"silent after the restart", [](sim::Behaviour &b, test::ModelDriver &) { b.afterRestart = sim::AfterRestart::Silent; },
     cli::ExitCode::DidNotComeBack, nullptr, false, cli::kVerifyProbes, {"no_device", "no_device", "no_device"},
     "Verify: identification Tarrowline Vintrelle 33.6 v2.14 -> none"},
    // The probe's own restart gets it going: it still did not come back by
    // itself, and is not probed again.
    {"in its boot loader after the restart",
     [](sim::Behaviour &b, test::ModelDriver &) {
         b.identificationAfter = kNewer;
         b.afterRestart = sim::AfterRestart::BootLoader;
     },
     cli::ExitCode::DidNotComeBack, nullptr, false, 1, {"restarted"},
     "Verify: identification Tarrowline Vintrelle 33.6 v2.14 -> none"},
    {"in its boot loader, deaf to the restart",
     [](sim::Behaviour &b, test::ModelDriver &) {
         b.afterRestart = sim::AfterRestart::BootLoader;
         b.atgmReply = sim::AtgmReply::Silence;
     },
     cli::ExitCode::DidNotComeBack, nullptr, false, 1, {"boot_loader_silent"},
     "Verify: identification Tarrowline Vintrelle 33.6 v2.14 -> none"},
    // A code that did not start is status 10 as before: nothing to verify.
    {"the restart said Corrupt", [](sim::Behaviour &b, test::ModelDriver &) { b.finalAtgmReply = sim::AtgmReply::Corrupt; },
     cli::ExitCode::CodeNotStarted, nullptr, std::nullopt, 0, {}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, CliVerify, ::testing::ValuesIn(kVerifyCases));

// Without --verify the modem gets exactly the run's dialogue, and the run
// with it only adds the probe after the restart: the same far end up to the
// restart's close.
TEST(CliVerifyWire, NothingMoreWithoutIt)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", QByteArray::fromStdString(test::intelHexImage(3000, "\r\n", 5)));
    const auto newCode = [](sim::Behaviour &b, test::ModelDriver &) { b.identificationAfter = kNewer; };

    const ModelRun plain = runOnModel({"--json", "--port", "1", "--file", "fw.hex"}, newCode);
    const ModelRun verified = runOnModel({"--json", "--verify", "--port", "1", "--file", "fw.hex"}, newCode);

    EXPECT_EQ(plain.code, cli::ExitCode::Success);
    const auto transcript = [](const std::vector<test::FarEndEvent> &events) {
        std::vector<std::string> t;
        size_t firmware = 0;
        for (const test::FarEndEvent &e : events) {
            switch (e.kind) {
            case test::FarEndEvent::Kind::Open: t.push_back("open"); break;
            case test::FarEndEvent::Kind::Close: t.push_back("close"); break;
            case test::FarEndEvent::Kind::Command: t.push_back(e.text); break;
            case test::FarEndEvent::Kind::Firmware:
                firmware += e.count;
                if (t.back().rfind("firmware ", 0) == 0)
                    t.pop_back();
                t.push_back("firmware " + std::to_string(firmware));
                break;
            default: break;
            }
        }
        return t;
    };
    const std::vector<std::string> wire = transcript(plain.farEnd);
    const std::string firmware = "firmware " + std::to_string(test::intelHexImage(3000, "\r\n", 5).size());
    EXPECT_EQ(wire, (std::vector<std::string>{"open", "AT", "ATI3", "close", "open", "ATGBOOT5", "AT{A}", firmware,
                                              "ATGM", "close"}));
    std::vector<std::string> withVerify = transcript(verified.farEnd);
    ASSERT_GT(withVerify.size(), wire.size());
    EXPECT_EQ(std::vector<std::string>(withVerify.begin(), withVerify.begin() + static_cast<long>(wire.size())), wire);
    EXPECT_EQ(std::vector<std::string>(withVerify.begin() + static_cast<long>(wire.size()), withVerify.end()),
              (std::vector<std::string>{"open", "AT", "ATI3", "close"}));

    // The result says the same either way, with the identification before;
    // without --verify there is none after, and no verdict on a return.
    const QJsonObject result = objectsOf(plain.out).back();
    EXPECT_EQ(result.value("identification_before"), kBefore);
    EXPECT_TRUE(result.value("identification_after").isNull());
    EXPECT_TRUE(result.value("came_back").isNull());
    for (const QJsonObject &o : objectsOf(plain.out))
        EXPECT_NE(o.value("event"), "verify");
}

// Ctrl-C at the run's end or during the probe after the restart ends the
// run as anywhere else: 130, the port let go, no verdict on a return.
TEST(CliVerifyInterrupted, EndsAsAnyRunEnds)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", QByteArray::fromStdString(test::intelHexImage(3000, "\r\n", 5)));
    struct When {
        const char *name;
        std::function<bool(const test::FarEndEvent &, bool restarted)> now;
    };
    const When whens[] = {
        {"as the run lets the port go",
         [](const test::FarEndEvent &e, bool restarted) { return restarted && e.kind == test::FarEndEvent::Kind::Close; }},
        {"during the probe", [](const test::FarEndEvent &e, bool restarted) { return restarted && isCommand(e, "AT"); }},
    };
    for (const When &when : whens) {
        bool restarted = false;
        bool raised = false;
        const ModelRun run = runOnModel({"--json", "--verify", "--port", "1", "--file", "fw.hex"}, nullptr,
                                        [&](const test::FarEndEvent &e) {
                                            restarted = restarted || isCommand(e, "ATGM");
                                            if (!raised && when.now(e, restarted)) {
                                                raised = true;
                                                std::raise(SIGINT);
                                            }
                                        });
        ASSERT_TRUE(raised) << when.name;
        EXPECT_EQ(run.code, cli::interruptedExitCode(SIGINT)) << when.name;
        const QJsonObject result = objectsOf(run.out).back();
        EXPECT_EQ(result.value("interrupted"), true) << when.name;
        EXPECT_TRUE(result.value("came_back").isNull()) << when.name;
        EXPECT_TRUE(result.value("identification_after").isNull()) << when.name;
        EXPECT_EQ(run.farEnd.back().kind, test::FarEndEvent::Kind::Close) << when.name;
        int64_t restartAt = 0;
        EXPECT_LE(probesAfterRestart(run.farEnd, &restartAt).size(), 1u) << when.name;
    }
}

} // namespace

} // namespace test_cli_verify
