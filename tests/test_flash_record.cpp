// The flash record, in-process: the terminal and the window each add one
// line per flash that touched a modem, its fields checked against what the
// modem model received (its SHA-256, what it called itself) and what the run
// returned; a record that cannot be written changes no result and says why
// where the technician looks; --history reads the record back as a table,
// CSV and its own lines, skipping torn and foreign lines by their number;
// where the record is kept; and what a rack tells each port's run. Runs go
// against modem models on a virtual clock.
#include "app/cli/cli_options.h"
#include "app/cli/history.h"
#include "app/cli/rack_run.h"
#include "app/cli/rack_view.h"
#include "app/cli/terminal_run.h"
#include "app/control/exit_codes.h"
#include "app/control/flash_record.h"
#include "app/control/flash_record_keeper.h"
#include "app/control/record_place.h"
#include "platform/machine_identity.h"
#include "support/intel_hex_writer.h"
#include "support/model_driver.h"
#include "support/process_state.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/user_input.h"
#include "support/virtual_clock.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>

namespace test_flash_record {

using namespace vf;

namespace {

constexpr int64_t kLongestRunMs = 10 * 60 * 1000;
const char *const kIdentification = "Tarrowline Vintrelle 33.6 v2.14"; // the model's own
const char *const kNewIdentification = "Tarrowline Vintrelle 33.6 v2.20";

PortAssignment modelPorts()
{
    PortAssignment ports;
    for (unsigned n = 1; n <= PortAssignment::kComPorts; ++n)
        ports.comDevice[n] = test::ModelDriver::deviceFor(static_cast<int>(n));
    return ports;
}

QString sha256Of(const std::string &bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every line of the record as an object; a line that is not one fails.
std::vector<QJsonObject> recordLines(const QString &path)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray &line : readAll(path).split('\n')) {
        if (line.isEmpty())
            continue;
        const std::optional<QJsonObject> o = parseRecordLine(line);
        EXPECT_TRUE(o) << line.toStdString();
        if (o)
            lines.push_back(*o);
    }
    return lines;
}

// What every line holds whatever the run came to: every field, in order;
// times in UTC with milliseconds, the end not before the start; this host,
// this user.
void expectCommonFields(const QByteArray &rawLine, const QJsonObject &line, const char *frontEnd)
{
    QStringList keys;
    for (const char *name : kRecordFields)
        keys << QString::fromLatin1(name);
    EXPECT_EQ(QStringList(line.keys()).size(), keys.size()) << rawLine.toStdString();
    // The line keeps the fields in their order (QJsonObject sorts them).
    qsizetype at = 0;
    for (const QString &key : keys) {
        const qsizetype found = rawLine.indexOf("\"" + key.toLatin1() + "\":", at);
        EXPECT_GT(found, at - 1) << key.toStdString() << " out of order in " << rawLine.toStdString();
        at = found;
    }
    static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));
    const QString started = line.value("started").toString();
    const QString ended = line.value("ended").toString();
    EXPECT_TRUE(iso.match(started).hasMatch()) << started.toStdString();
    EXPECT_TRUE(iso.match(ended).hasMatch()) << ended.toStdString();
    EXPECT_LE(started, ended);
    EXPECT_EQ(line.value("host").toString().toStdString(), hostName());
    EXPECT_EQ(line.value("user").toString().toStdString(), userName());
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d+\.\d+)").match(line.value("program_version").toString()).hasMatch());
    EXPECT_EQ(line.value("front_end").toString(), frontEnd);
}

QByteArray firmwareBytes(int size, unsigned seed)
{
    return QByteArray::fromStdString(test::intelHexImage(static_cast<uint64_t>(size), "\r\n", seed));
}

// --- the terminal -------------------------------------------------------------

FlashRecord sampleRecordForAppend()
{
    FlashRecord r;
    r.result = cli::RunResult::Flashed;
    r.file = "/srv/fw.hex";
    return r;
}

struct TerminalRunResult {
    cli::ExitCode code = cli::ExitCode::RunError;
    std::string err;
    QJsonObject result; // the --json result object
};

// The terminal against a modem model on COM1, on a virtual clock; the
// driver outlives the run so that the test reads what the modem received.
struct ModelTerminal {
    ModelTerminal() { driver.setAnswerDelay(10); }
    TerminalRunResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "--json");
        std::ostringstream out;
        std::ostringstream err;
        TerminalRunResult r;
        r.code = cli::runTerminal(args, cli::CliIo{out, err, -1}, clock, driver.borrow(), modelPorts);
        r.err = err.str();
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (o.value("event") == "result")
                r.result = o;
        }
        return r;
    }
    test::VirtualClock clock;
    test::ModelDriver driver{clock};
};

struct TerminalCase {
    const char *name;
    std::function<void(sim::Behaviour &)> modem;
    bool verify;
    cli::ExitCode code;
    const char *result;  // the line's result; nullptr: no line at all
    const char *verdict; // nullptr: null
    const char *restart; // nullptr: null
    bool sent;           // the modem received the whole file
};

void PrintTo(const TerminalCase &c, std::ostream *os) { *os << c.name; }

class RecordOfATerminalRun : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(RecordOfATerminalRun, OneLineWithWhatTheModemGot)
{
    const TerminalCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(3000, 5);
    cwd.write("fw.hex", firmware);
    const QString record = cwd.path() + "/record/flashes.jsonl";
    ModelTerminal terminal;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    c.modem(b);
    const sim::ModemModel &modem = terminal.driver.attach(1, b);
    std::vector<std::string> args{"--port", "1", "--file", "fw.hex", "--record", record.toStdString()};
    if (c.verify)
        args.push_back("--verify");

    const TerminalRunResult r = terminal.run(args);

    ASSERT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(modem.firmware() == firmware.toStdString(), c.sent);
    const QByteArray raw = readAll(record);
    const std::vector<QJsonObject> lines = recordLines(record);
    if (!c.result) {
        EXPECT_TRUE(lines.empty()) << raw.toStdString();
        EXPECT_TRUE(r.result.value("recorded").isNull());
        return;
    }
    ASSERT_EQ(lines.size(), 1u) << raw.toStdString();
    EXPECT_EQ(r.result.value("recorded"), true);
    const QJsonObject &line = lines.front();
    expectCommonFields(raw, line, "terminal");
    EXPECT_EQ(line.value("port"), "COM1");
    EXPECT_EQ(line.value("device").toString().toStdString(), test::ModelDriver::deviceFor(1));
    EXPECT_TRUE(line.value("adapter").isNull());
    EXPECT_EQ(line.value("identification_before"), kIdentification);
    if (c.verify)
        EXPECT_EQ(line.value("identification_after"), kNewIdentification);
    else
        EXPECT_TRUE(line.value("identification_after").isNull());
    EXPECT_EQ(line.value("file").toString(), cwd.path() + "/fw.hex");
    EXPECT_EQ(line.value("size").toInteger(), firmware.size());
    EXPECT_EQ(line.value("sha256").toString(), sha256Of(firmware.toStdString()));
    if (c.sent) {
        EXPECT_EQ(line.value("sha256").toString(), sha256Of(modem.firmware()));
    }
    EXPECT_EQ(line.value("speed").toInt(), 115200);
    EXPECT_EQ(line.value("verdict").toString(), c.verdict ? QString(c.verdict) : QString());
    EXPECT_EQ(line.value("verdict").isNull(), c.verdict == nullptr);
    EXPECT_EQ(line.value("restart").toString(), c.restart ? QString(c.restart) : QString());
    EXPECT_EQ(line.value("result"), c.result);
    EXPECT_EQ(line.value("exit_code").toInt(-1), cli::exitNumber(r.code));
    EXPECT_EQ(line.value("seconds").toDouble(), r.result.value("seconds").toDouble());
}

const TerminalCase kTerminalCases[] = {
    {"flashed", [](sim::Behaviour &) {}, false, cli::ExitCode::Success, "flashed", "successful", "starting", true},
    {"flashed and back with new code",
     [](sim::Behaviour &b) { b.identificationAfter = kNewIdentification; }, true, cli::ExitCode::Success,
     "flashed_verified", "successful", "starting", true},
    {"flash mode refused", [](sim::Behaviour &b) { b.gboot5Reply = sim::Gboot5Reply::Error; }, false,
     cli::ExitCode::FlashModeRefused, "flash_mode_refused", nullptr, nullptr, false},
    {"no verdict", [](sim::Behaviour &b) { b.verdict = sim::Verdict::None; }, false, cli::ExitCode::NoVerdict,
     "no_verdict", "none", "starting", true},
    // The modem was only asked who it is: nothing to put on record.
    {"another maker's modem", [](sim::Behaviour &b) { b.kind = sim::Kind::Foreign; }, false, cli::ExitCode::NoModem, nullptr,
     nullptr, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Table, RecordOfATerminalRun, ::testing::ValuesIn(kTerminalCases));

// --- a record that cannot be written --------------------------------------------

struct Unwritable {
    const char *name;
    // Makes the obstacle in `dir`; returns the record's path.
    std::function<QString(const QDir &dir)> prepare;
    const char *reason;
};

void PrintTo(const Unwritable &c, std::ostream *os) { *os << c.name; }

const Unwritable kUnwritable[] = {
    {"a folder in the file's place",
     [](const QDir &dir) {
         dir.mkdir("flashes.jsonl");
         return dir.filePath("flashes.jsonl");
     },
     "it is a folder"},
    // Another user's link to a file of theirs: never followed, never
    // written through.
    {"a symbolic link planted in its place",
     [](const QDir &dir) {
         QFile::link(dir.filePath("target"), dir.filePath("flashes.jsonl"));
         return dir.filePath("flashes.jsonl");
     },
     "it is a symbolic link, which is not followed"},
    {"a file where its folder should be",
     [](const QDir &dir) {
         QFile f(dir.filePath("state"));
         f.open(QIODevice::WriteOnly);
         return dir.filePath("state/vintrelle-flash/flashes.jsonl");
     },
     "its folder cannot be made: a part of its path is not a folder"},
};

class UnwritableRecord : public ::testing::TestWithParam<Unwritable> {};

// The flash is as it would be without the record, the terminal says why on
// standard error and in its result; the window adds an event line.
TEST_P(UnwritableRecord, TheFlashCompletesAndTheFailureIsSaid)
{
    const Unwritable &c = GetParam();
    test::ScopedTempCwd cwd;
    const QDir dir(cwd.path());
    const QByteArray firmware = firmwareBytes(2000, 9);
    cwd.write("fw.hex", firmware);
    cwd.write("target", "someone else's file\n");
    const QString record = c.prepare(dir);
    const QString said = QStringLiteral("Could not write the flash record %1: %2.").arg(record, c.reason);

    {
        ModelTerminal terminal;
        sim::Behaviour b;
        b.expectedFirmware = firmware.toStdString();
        const sim::ModemModel &modem = terminal.driver.attach(1, b);
        const TerminalRunResult r =
            terminal.run({"--port", "1", "--file", "fw.hex", "--record", record.toStdString()});
        EXPECT_EQ(r.code, cli::ExitCode::Success) << r.err;
        EXPECT_EQ(modem.firmware(), firmware.toStdString());
        EXPECT_EQ(r.result.value("recorded"), false);
        EXPECT_NE(r.err.find("vintrelle-flash: " + said.toStdString() + "\n"), std::string::npos) << r.err;
    }
    {
        test::VirtualClock clock;
        auto device = std::make_unique<test::ModelDriver>(clock);
        sim::Behaviour b;
        b.expectedFirmware = firmware.toStdString();
        const sim::ModemModel &modem = device->attach(1, b);
        test::Window w(clock, std::move(device));
        w.program.controller.setPortMap(test::ModelDriver::portMap());
        FlashRecordKeeper keeper(w.program.controller, FrontEnd::Window, RecordPlace{record.toStdString()});
        w.form.show();
        ASSERT_TRUE(clock.runUntil([&] { return w.program.resting(); }, kLongestRunMs));
        test::click(w.find<QPushButton>("flashButton"));
        ASSERT_TRUE(clock.runUntil([&] { return w.shownLog().endsWith(said); }, kLongestRunMs)) << w.shownLog().join("\n").toStdString();
        EXPECT_EQ(w.shownLog().mid(w.shownLog().size() - 2), (QStringList{"Complete!", said}));
        EXPECT_EQ(modem.firmware(), firmware.toStdString());
        EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
        ASSERT_TRUE(keeper.lastAppend());
        EXPECT_FALSE(keeper.lastAppend()->ok());
    }
    EXPECT_EQ(readAll(dir.filePath("target")), "someone else's file\n");
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableRecord, ::testing::ValuesIn(kUnwritable));

// A writer killed in the middle of its write leaves the start of its line
// without a line end: the next line is put on a line of its own, so that
// it stays whole (and the half line is one --history skips); a file that
// ends properly gets nothing extra.
TEST(RecordAppend, AHalfLineLeftBehindIsEndedBeforeTheNextLine)
{
    test::ScopedTempCwd cwd;
    const std::string line = recordLine(sampleRecordForAppend()).toStdString();
    const struct {
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"", QByteArray::fromStdString(line)},
        {"{\"started\":\"x\"}\n", "{\"started\":\"x\"}\n" + QByteArray::fromStdString(line)},
        {"{\"started\":\"2026-12-", "{\"started\":\"2026-12-\n" + QByteArray::fromStdString(line)},
    };
    for (const auto &c : cases) {
        const QString path = cwd.write("flashes.jsonl", c.before);
        ASSERT_TRUE(files::appendWholeLine(path.toStdString(), line).ok());
        EXPECT_EQ(readAll(path), c.after) << c.before.toStdString();
    }
}

// --- the window -------------------------------------------------------------------

// FLASH! in the window: a line at the completion, or, for a run the close
// cut short, when the program ends.
TEST(RecordOfAWindowRun, EachRunThatTouchedTheModemHasItsLine)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = firmwareBytes(60000, 3);
    cwd.write("fw.hex", firmware);
    const QString record = cwd.path() + "/flashes.jsonl";
    test::VirtualClock clock;
    auto device = std::make_unique<test::ModelDriver>(clock);
    test::ModelDriver &driver = *device;
    driver.setAnswerDelay(10);
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    const sim::ModemModel &modem = driver.attach(1, b);
    test::Window w(clock, std::move(device));
    w.program.controller.setPortMap(test::ModelDriver::portMap());
    FlashRecordKeeper keeper(w.program.controller, FrontEnd::Window, RecordPlace{record.toStdString()});
    w.form.show();
    ASSERT_TRUE(clock.runUntil([&] { return w.program.resting(); }, kLongestRunMs));

    // A whole run.
    test::click(w.find<QPushButton>("flashButton"));
    ASSERT_TRUE(clock.runUntil([&] { return w.program.log().endsWith("Complete!") && w.program.resting(); },
                               kLongestRunMs));
    std::vector<QJsonObject> lines = recordLines(record);
    ASSERT_EQ(lines.size(), 1u);
    expectCommonFields(readAll(record).split('\n').front(), lines[0], "window");
    EXPECT_EQ(lines[0].value("port"), "COM1");
    EXPECT_EQ(lines[0].value("device").toString().toStdString(), test::ModelDriver::deviceFor(1));
    EXPECT_EQ(lines[0].value("identification_before"), kIdentification);
    EXPECT_EQ(lines[0].value("file").toString(), cwd.path() + "/fw.hex");
    EXPECT_EQ(lines[0].value("sha256").toString(), sha256Of(modem.firmware()));
    EXPECT_EQ(lines[0].value("size").toInteger(), static_cast<qint64>(modem.firmware().size()));
    EXPECT_EQ(lines[0].value("verdict"), "successful");
    EXPECT_EQ(lines[0].value("result"), "flashed");
    EXPECT_EQ(lines[0].value("exit_code").toInt(-1), cli::exitNumber(cli::ExitCode::Success));
    EXPECT_GT(lines[0].value("seconds").toDouble(), 0.0);

    // Another run, after Start Over, ended by closing the window while the
    // file goes out.
    test::click(w.find<QPushButton>("startOverButton"));
    ASSERT_TRUE(clock.runUntil([&] { return w.program.resting(); }, kLongestRunMs));
    size_t received = 0;
    driver.onEvent = [&](const test::FarEndEvent &e) {
        if (e.kind == test::FarEndEvent::Kind::Firmware)
            received += e.count;
    };
    ClockTimer poll(clock);
    poll.setInterval(10);
    QObject::connect(&poll, &ClockTimer::timeout, [&] {
        if (received > 4096) {
            poll.stop();
            w.form.close();
        }
    });
    poll.start();
    test::click(w.find<QPushButton>("flashButton"));
    ASSERT_TRUE(clock.runUntil([&] { return !w.form.isVisible(); }, kLongestRunMs));
    // A user's close during the upload is a Cancel: the run goes on to its
    // verdict and restart and completes, and its line is written then.
    lines = recordLines(record);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].value("result"), "upload_failed");
    EXPECT_EQ(lines[1].value("exit_code").toInt(-1), cli::exitNumber(cli::ExitCode::UploadFailed));
    EXPECT_EQ(lines[1].value("restart"), "starting");
    EXPECT_LT(modem.firmware().size(), static_cast<size_t>(firmware.size()));
    ASSERT_FALSE(modem.commands().empty());
    EXPECT_EQ(modem.commands().back(), "ATGM");
    EXPECT_EQ(keeper.programEnding(0), QString());
    EXPECT_EQ(recordLines(record).size(), 2u); // once
}

// --- --history ---------------------------------------------------------------------

struct HistoryRun {
    cli::ExitCode code = cli::ExitCode::RunError;
    std::string out;
    std::string err;
};

HistoryRun history(const std::vector<std::string> &args)
{
    std::ostringstream out;
    std::ostringstream err;
    test::VirtualClock clock;
    HistoryRun r;
    // No port finder and a driver that opens nothing: --history needs neither.
    r.code = cli::runTerminal(args, cli::CliIo{out, err, -1}, clock, std::make_unique<test::ModelDriver>(clock),
                              [] {
                                  ADD_FAILURE() << "--history looked for ports";
                                  return PortAssignment{};
                              });
    r.out = out.str();
    r.err = err.str();
    return r;
}

FlashRecord sampleRecord(int k, const std::string &file)
{
    FlashRecord r;
    r.started = QDateTime(QDate(2026, 12, 17), QTime(13, 30, k), Qt::UTC);
    r.ended = r.started.addSecs(27);
    r.host = "bench" + std::to_string(k);
    r.user = "tech";
    r.programVersion = "1.0.0";
    r.frontEnd = FrontEnd::Rack;
    r.port = "COM" + std::to_string(k);
    r.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A" + std::to_string(k) + "-if00-port0";
    r.adapter = "usb-FTDI_FT232R_USB_UART_A" + std::to_string(k) + "-if00-port0";
    r.identificationBefore = kIdentification;
    r.identificationAfter = kNewIdentification;
    r.file = file;
    r.size = 262144;
    r.sha256 = std::string(64, static_cast<char>('a' + k));
    r.speed = 115200;
    r.verdict = VerdictReply::Successful;
    r.restart = RestartReply::StartingModemCode;
    r.result = cli::RunResult::FlashedVerified;
    r.seconds = 27.5 + k;
    return r;
}

// RFC 4180 read back: the fields of each row.
std::vector<std::vector<std::string>> parseCsv(const std::string &text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::exchange(field, {}));
        } else if (c == '\n') {
            rows.back().push_back(std::exchange(field, {}));
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    rows.pop_back(); // after the last line end
    return rows;
}

// Three records, a line of another program between them and a last line
// torn in the middle of its write: each form shows the three, newest last,
// and warns of lines 2 and 5.
TEST(History, TableCsvAndLinesSkipTornAndForeignLinesByNumber)
{
    test::ScopedTempCwd cwd;
    // A name that needs quoting in CSV, and one that a table shows as it is.
    const std::string tricky = cwd.path().toStdString() + "/fw, \"final\" v2.hex";
    // The first as a record of an older version wrote it: its result in
    // the words the table shows.
    const QByteArray one =
        recordLine(sampleRecord(1, "/srv/fw/one.hex")).replace("\"flashed_verified\"", "\"flashed, verified\"");
    const QByteArray two = recordLine(sampleRecord(2, tricky));
    const QByteArray three = recordLine(sampleRecord(3, "/srv/fw/three.hex"));
    const QString path = cwd.write("flashes.jsonl", one + "{\"some\":\"other program\"}\n" + two + three
                                                        + three.left(three.size() / 2));
    const std::string record = path.toStdString();
    const std::string warnings = "vintrelle-flash: " + record + ", line 2: not a whole flash record; skipped\n"
        + "vintrelle-flash: " + record + ", line 5: not a whole flash record; skipped\n";

    const HistoryRun table = history({"--history", "--record", record});
    EXPECT_EQ(table.code, cli::ExitCode::Success);
    EXPECT_EQ(table.err, warnings);
    const QStringList rows = QString::fromStdString(table.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4) << table.out;
    EXPECT_TRUE(rows[0].startsWith("Started (UTC)")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith("2026-12-17 13:30:01  bench1  COM1  FTDI_FT232R_USB_UART_A1  " + QString(kIdentification)
                                   + " -> " + kNewIdentification + "  one.hex"))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[1].contains("  bbbbbbbbbbbb  flashed, verified  28.5")) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].contains("  fw, \"final\" v2.hex  cccccccccccc  flashed, verified  29.5")) << rows[2].toStdString();
    EXPECT_TRUE(rows[3].contains("three.hex")) << rows[3].toStdString();

    const HistoryRun csv = history({"--history", "--csv", "--record", record});
    EXPECT_EQ(csv.code, cli::ExitCode::Success);
    EXPECT_EQ(csv.err, warnings);
    const auto csvRows = parseCsv(csv.out);
    ASSERT_EQ(csvRows.size(), 4u) << csv.out;
    ASSERT_EQ(csvRows[0].size(), kRecordFields.size());
    for (size_t k = 0; k < kRecordFields.size(); ++k)
        EXPECT_EQ(csvRows[0][k], kRecordFields[k]);
    const std::vector<std::string> expected{"2026-12-17T13:30:02.000Z", "2026-12-17T13:30:29.000Z", "bench2", "tech",
        "1.0.0", "rack", "COM2", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A2-if00-port0",
        "usb-FTDI_FT232R_USB_UART_A2-if00-port0", kIdentification, kNewIdentification, tricky, "262144",
        std::string(64, 'c'), "115200", "successful", "starting", "flashed_verified", "0", "29.5"};
    EXPECT_EQ(csvRows[2], expected);
    EXPECT_NE(csv.out.find("\"" + cwd.path().toStdString() + "/fw, \"\"final\"\" v2.hex\""), std::string::npos);

    const HistoryRun last = history({"--history", "--json", "--last", "2", "--record", record});
    EXPECT_EQ(last.code, cli::ExitCode::Success);
    EXPECT_EQ(last.out, (two + three).toStdString()); // the lines themselves
}

TEST(History, NoRecordYetAndARecordThatCannotBeRead)
{
    test::ScopedTempCwd cwd;
    const std::string missing = cwd.path().toStdString() + "/none/flashes.jsonl";
    HistoryRun r = history({"--history", "--csv", "--record", missing});
    EXPECT_EQ(r.code, cli::ExitCode::Success);
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out; // the header alone
    EXPECT_EQ(r.err, "vintrelle-flash: no flash record yet (" + missing + ")\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing))); // reading makes nothing

    r = history({"--history", "--record", cwd.path().toStdString()});
    EXPECT_EQ(r.code, cli::ExitCode::RunError);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read the flash record " + cwd.path().toStdString()), std::string::npos) << r.err;
}

// --- the command line and where the record is ---------------------------------------

TEST(RecordOptions, WhatGoesWithWhat)
{
    const std::pair<std::vector<std::string>, const char *> refused[] = {
        {{"--history", "--port", "1"}, "--history takes no --port"},
        {{"--history", "--no-record"}, "--history takes no --no-record"},
        {{"--history", "--csv", "--json"}, "--csv and --json exclude each other"},
        {{"--history", "--last", "0"}, "--last '0' is not a count of records"},
        {{"--history", "--last", "x"}, "--last 'x' is not a count of records"},
        {{"--csv"}, "--csv goes with --history"},
        {{"-p", "1", "-f", "fw.hex", "--last", "3"}, "--last goes with --history"},
        {{"-p", "1", "-f", "fw.hex", "--record", "r", "--no-record"}, "--record and --no-record exclude each other"},
        {{"--list", "--record", "r"}, "--list takes no --record"},
    };
    for (const auto &[args, problem] : refused)
        EXPECT_NE(cli::parseArguments(args).problem.find(problem), std::string::npos) << problem;
    const cli::ParsedArguments h = cli::parseArguments({"--history", "--last=5", "--csv", "--record", "r.jsonl"});
    ASSERT_EQ(h.problem, "");
    EXPECT_EQ(h.options.command, cli::Command::History);
    EXPECT_EQ(h.options.last, 5);
    EXPECT_TRUE(h.options.csv);
    EXPECT_EQ(h.options.record, "r.jsonl");
    const cli::ParsedArguments f = cli::parseArguments({"-p", "1", "-f", "fw.hex", "--no-record"});
    ASSERT_EQ(f.problem, "");
    EXPECT_TRUE(f.options.noRecord);
}

TEST(RecordPlaceRule, OptionThenVariableThenTheStateFolder)
{
    test::ScopedTempCwd cwd;
    const std::string here = QDir::currentPath().toStdString();
    struct Case {
        const char *record, *state, *home;
        std::optional<std::string> chosen;
        bool none;
        std::string path;
        unsigned folderMode;
    };
    const Case cases[] = {
        {nullptr, "/var/st", "/home/t", std::nullopt, false, "/var/st/vintrelle-flash/flashes.jsonl", 0700},
        {nullptr, nullptr, "/home/t", std::nullopt, false, "/home/t/.local/state/vintrelle-flash/flashes.jsonl", 0700},
        // A relative state folder is no state folder (the XDG rules).
        {nullptr, "st", "/home/t", std::nullopt, false, "/home/t/.local/state/vintrelle-flash/flashes.jsonl", 0700},
        {"/srv/shared/flashes.jsonl", "/var/st", "/home/t", std::nullopt, false, "/srv/shared/flashes.jsonl", 0755},
        {"rel/f.jsonl", nullptr, "/home/t", std::nullopt, false, here + "/rel/f.jsonl", 0755},
        {"/srv/f.jsonl", nullptr, "/home/t", std::string("mine.jsonl"), false, here + "/mine.jsonl", 0755},
        {"/srv/f.jsonl", nullptr, "/home/t", std::nullopt, true, "", 0755},
    };
    for (const Case &c : cases) {
        const test::ScopedVariable record(kRecordVariable, c.record);
        const test::ScopedVariable state("XDG_STATE_HOME", c.state);
        const test::ScopedVariable home("HOME", c.home);
        const RecordPlace place = recordPlace(c.chosen, c.none);
        EXPECT_EQ(place.path, c.path) << (c.record ? c.record : "-") << " " << (c.state ? c.state : "-");
        if (!place.none()) {
            EXPECT_EQ(place.folderMode, c.folderMode) << c.path;
        }
    }
}

// --- a rack's runs ----------------------------------------------------------------------

class SilentRun final : public cli::PortProcess {
public:
    explicit SilentRun(cli::PortProcessEvents events)
    {
        QTimer::singleShot(0, [events] { events.ended(cli::exitNumber(cli::ExitCode::NoModem), false); });
    }
    void signal(int) override {}
};

// Each port's run is told, as it starts, to name its line as the rack's port
// and to write where the rack's command line said, by an absolute path (it
// starts in a folder of its own); the supervisor's own environment is as it
// was.
TEST(RecordOfARack, EachRunIsToldItsPortAndTheRecord)
{
    test::ScopedTempCwd cwd;
    cwd.write("fw.hex", firmwareBytes(1000, 2));
    cli::Options options;
    options.command = cli::Command::Rack;
    options.devices = {"/dev/fake-a", "/dev/fake-b"};
    options.file = "fw.hex";
    options.json = true;
    options.record = "shared/flashes.jsonl";
    struct Seen {
        QStringList args;
        QByteArray frontEnd, port;
    };
    std::vector<Seen> seen;
    const cli::PortProcessStarter start = [&](const QString &, const QStringList &args, const cli::RunFolder &,
                                              cli::PortProcessEvents events) -> std::unique_ptr<cli::PortProcess> {
        seen.push_back({args, qgetenv(kRecordFrontEndVariable), qgetenv(kRecordPortVariable)});
        return std::make_unique<SilentRun>(events);
    };
    std::ostringstream out, err;
    SteadyClock clock;
    cli::runRack(options, cli::CliIo{out, err, -1}, clock, {}, "program", start);

    ASSERT_EQ(seen.size(), 2u);
    const QString absolute = QDir::currentPath() + "/shared/flashes.jsonl";
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].frontEnd, "rack");
        EXPECT_EQ(seen[k].port, k == 0 ? "fake-a" : "fake-b");
        EXPECT_EQ(seen[k].args.mid(seen[k].args.indexOf("--record"), 2), (QStringList{"--record", absolute}));
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet(kRecordFrontEndVariable));
    EXPECT_FALSE(qEnvironmentVariableIsSet(kRecordPortVariable));
}

// A port whose run could not write its line says so in its line of the
// rack and in the summary; a run with nothing to record says nothing.
TEST(RecordOfARack, APortsLineSaysWhenItsRunCouldNotRecord)
{
    const char *kResult = R"({"event":"result","exit_code":0,"seconds":2,"recorded":%1})";
    for (const char *recorded : {"false", "true", "null"}) {
        cli::RackPortView v;
        v.name = "COM1";
        v.device = "/dev/ttyUSB0";
        cli::applyRunObject(v, QJsonDocument::fromJson(QString(kResult).arg(recorded).toUtf8()).object());
        const bool said = QByteArray(recorded) == "false";
        EXPECT_EQ(cli::rackPlainLine(v), std::string("COM1: flashed (exit code 0, 2.0 s)")
                                              + (said ? " [not in the flash record]" : ""));
        EXPECT_EQ(cli::rackLiveLine(v, 4, 7, 0).find("[not in the flash record]") != std::string::npos, said);
        const QJsonObject summary = cli::rackSummaryObject({v}, cli::ExitCode::Success, 2, 0);
        EXPECT_EQ(summary.value("ports").toArray().first().toObject().value("recorded").toVariant(),
                  QJsonDocument::fromJson(QString("[%1]").arg(recorded).toUtf8()).array().first().toVariant());
    }
}

} // namespace

} // namespace test_flash_record
