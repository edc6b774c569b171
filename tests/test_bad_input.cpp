// Bad input refused cleanly, by the controller against the simulated modem:
// firmware names that are not ordinary readable files, speed texts other
// than the four, a run that lost its port, and COM ports that are not
// terminals. Each case has one clear outcome in the event log: never a hang,
// never a wrong success, and the line is closed afterwards. The modem is the
// simulator's model on a virtual clock; the ports that are no terminals go
// through the real driver.
#include "support/model_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace test_bad_input {

using namespace vf;

namespace {

// Longer than any run here needs on the program's clock.
constexpr int64_t kLongestRunMs = 10 * 60 * 1000;

const QStringList kCheckFails = {"Flash file does not exist!", "Complete!"};
const QString kUploadFailed = QStringLiteral("Flash file upload did not complete successfully!");
const QString kUploadSent = QStringLiteral("Flash file upload sent successfully!");

QString spaced(const QStringList &lines)
{
    return lines.join(" | ");
}

// One program, one discovery (a modem on COM1), then as many flash runs as a
// test needs: after a run the port stays selected, and editing the file text
// opens FLASH! again.
class BadInput : public ::testing::Test {
protected:
    test::ScopedTempCwd cwd;
    test::VirtualClock clock;
    sim::ModemModel *modem = nullptr;
    // Set for the ports that are no terminals: real devices, the real pace.
    std::unique_ptr<test::SimPorts> ports;
    std::unique_ptr<test::Program> program;

    test::Program &p() { return *program; }

    void SetUp() override { cwd.write("fw.hex", QByteArray("0123456789\r\n")); }

    bool runUntil(const std::function<bool()> &done)
    {
        return ports ? QTest::qWaitFor(done, 60000) : clock.runUntil(done, kLongestRunMs);
    }

    // A modem on COM1, discovery to its rest: on the model unless real
    // ports were set up.
    void discover()
    {
        if (ports) {
            ports->add(1);
            program = std::make_unique<test::Program>();
        } else {
            auto device = std::make_unique<test::ModelDriver>(clock);
            device->setAnswerDelay(10);
            modem = &device->attach(1);
            program = std::make_unique<test::Program>(clock, std::move(device));
            p().controller.setPortMap(test::ModelDriver::portMap());
        }
        p().controller.start();
        ASSERT_TRUE(runUntil([this] { return p().resting(); }));
        ASSERT_EQ(p().panel().row(1), "Tarrowline Vintrelle modem found!");
    }

    // FLASH! with these texts; `between` runs once the checks have passed,
    // before the upload starts (as the run says it is programming). Returns
    // the log lines the run wrote.
    QStringList flash(const QString &speed, const QString &file, const std::function<void()> &between = {})
    {
        p().controller.editSpeed(speed);
        p().controller.editFile(QString());
        p().controller.editFile(file);
        EXPECT_EQ(p().panel().speedText(), speed);
        EXPECT_EQ(p().panel().fileText(), file);
        if (!p().panel().isEnabled(Action::Flash)) {
            ADD_FAILURE() << "FLASH! is not enabled";
            return {};
        }
        bool betweenRan = false;
        QMetaObject::Connection hook;
        if (between) {
            hook = QObject::connect(&p().panel(), &ControlPanel::eventAppended, [&](const QString &line) {
                if (line.startsWith("Programming FLASHROM on COM")) {
                    betweenRan = true;
                    between();
                }
            });
        }
        const qsizetype before = p().log().size();
        p().controller.flash();
        const bool ended = runUntil([&] {
            return p().log().size() > before && p().log().endsWith("Complete!")
                && p().runState() == RunState::Completion && !p().sequencer().stepTimer().isActive();
        });
        QObject::disconnect(hook);
        EXPECT_TRUE(ended) << "the run never ended: " << spaced(p().log().mid(before)).toStdString();
        EXPECT_EQ(betweenRan, bool(between)) << "the checks did not pass";
        EXPECT_FALSE(p().line().isOpen());
        return p().log().mid(before);
    }

    int commandsSeen() const { return static_cast<int>(modem->commands().size()); }
};

// Names whose flash check must fail: nothing is opened, not even the line.
TEST_F(BadInput, FileNamesThatAreNoOrdinaryFileFailTheCheck)
{
    QDir here(cwd.path());
    ASSERT_TRUE(here.mkdir("dir.hex"));
    ASSERT_EQ(mkfifo("pipe.hex", 0600), 0);
    ASSERT_EQ(symlink("pipe.hex", "topipe.hex"), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero.hex"), 0);
    ASSERT_EQ(symlink("nowhere.hex", "dangling.hex"), 0);
    cwd.write(".hidden.hex", "hidden");
    ASSERT_TRUE(here.mkdir("bad"));
    ASSERT_EQ(mkfifo("bad/a.hex", 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", "bad/b.hex"), 0);
    ASSERT_TRUE(here.mkdir("bad/c.hex"));
    discover();

    const QString names[] = {
        "dir.hex", "pipe.hex", "topipe.hex", "zero.hex", "dangling.hex", ".hidden.hex",
        "p?pe.hex",                  // a wildcard that finds only the FIFO
        "bad/*.hex",                 // a wildcard over FIFO, device link and directory
        QString(255, QLatin1Char('x')),
        QString(251, QLatin1Char('y')) + ".hex",
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.left(40).toStdString());
        const int before = commandsSeen();
        EXPECT_EQ(flash("115200", name), kCheckFails);
        EXPECT_EQ(commandsSeen(), before) << "the line was used";
    }
    EXPECT_TRUE(p().errors.isEmpty()) << p().errors.join("|").toStdString();
}

struct UploadCase {
    const char *name;
    const char *fileText;
    std::function<void(test::ScopedTempCwd &)> before;  // makes the file
    std::function<void()> between;                     // after the checks
    QByteArray contents;                               // what the modem gets: the bytes checked
};

// Files whose name changes hands after the checks, with the modem in its
// boot loader: the run keeps the file it checked open, so the modem gets
// the bytes checked, whatever the name stands for by then. (An empty file
// is a complete send of nothing.) What the transfer would refuse outright
// never gets this far: see the flash run's refused files.
TEST_F(BadInput, FilesTheTransferRefusesEndTheRunCleanly)
{
    const UploadCase cases[] = {
        {"empty file: nothing to send is a complete send", "empty.hex",
         [](test::ScopedTempCwd &d) { d.write("empty.hex", {}); }, {}, ""},
        {"vanishes between the check and the upload", "gone.hex",
         [](test::ScopedTempCwd &d) { d.write("gone.hex", "data"); }, [] { ::unlink("gone.hex"); }, "data"},
        {"turns into a FIFO, found through a wildcard", "swap*.hex",
         [](test::ScopedTempCwd &d) { d.write("swapA.hex", "data"); },
         [] {
             ::unlink("swapA.hex");
             ::mkfifo("swapA.hex", 0600);
         },
         "data"},
        {"turns into a link to /dev/zero, found through a wildcard", "dev?.hex",
         [](test::ScopedTempCwd &d) { d.write("devA.hex", "data"); },
         [] {
             ::unlink("devA.hex");
             [[maybe_unused]] const int rc = ::symlink("/dev/zero", "devA.hex");
         },
         "data"},
        {"loses its read permission (or vanishes, for root) before the upload", "locked.hex",
         [](test::ScopedTempCwd &d) { d.write("locked.hex", "data"); },
         [] {
             // Root reads whatever the mode says; a dangling link is then
             // the unreadable entry that is left, for every user alike.
             ::unlink("locked.hex");
             [[maybe_unused]] const int rc = ::symlink("/nonexistent/locked", "locked.hex");
         },
         "data"},
    };
    for (const UploadCase &c : cases)
        c.before(cwd);
    discover();

    for (const UploadCase &c : cases) {
        SCOPED_TRACE(c.name);
        modem->clearRecords();
        const qsizetype asked = p().firmwareQuestion.texts.size();
        const QStringList log = flash("115200", QString::fromLatin1(c.fileText), c.between);
        EXPECT_GT(p().firmwareQuestion.texts.size(), asked) << "it was read, and it is no Intel HEX";
        ASSERT_GE(log.size(), 4) << spaced(log).toStdString();
        EXPECT_EQ(log.mid(0, 2), (QStringList{"Entering FLASH mode on COM1.", "Programming FLASHROM on COM1."}));
        EXPECT_EQ(log[2], kUploadSent) << spaced(log).toStdString();
        EXPECT_EQ(log.count(kUploadSent) + log.count(kUploadFailed), 1) << spaced(log).toStdString();
        EXPECT_TRUE(log.contains("Checking modem integrity...")) << "the verdict is still read";
        EXPECT_EQ(log.back(), "Complete!");
        EXPECT_EQ(modem->firmware(), c.contents.toStdString());
        EXPECT_TRUE(p().panel().isEnabled(Action::Quit));
    }
    EXPECT_TRUE(p().errors.isEmpty()) << p().errors.join("|").toStdString();
}

// Only the exact texts "19200", "38400", "57600" and "115200" are speeds.
TEST_F(BadInput, EverySpeedTextButTheFourIsRefusedBeforeTheLineOpens)
{
    discover();
    const QString speeds[] = {
        "", " 19200", "19200 ", "0x4B00", "115200\n", "9600", "19200.0", "+19200", "019200",
        "1152000", "11520", "2400", "-19200", "19,200", QString::fromUtf8("１９２００"), "\t57600", "57600\r",
        QString("19200") + QChar(0), "115200115200",
    };
    for (const QString &speed : speeds) {
        SCOPED_TRACE(speed.toStdString());
        const int before = commandsSeen();
        EXPECT_EQ(flash(speed, "fw.hex"), (QStringList{"Invalid Port Speed entered!", "Complete!"}));
        EXPECT_EQ(commandsSeen(), before) << "the line was used";
    }
    // Bad speed and bad name together: both, speed first.
    EXPECT_EQ(flash("9600", "pipe-that-is-not-there.hex"),
              (QStringList{"Invalid Port Speed entered!", "Flash file does not exist!", "Complete!"}));
    // The program still flashes afterwards, at the speed given.
    const QStringList ok = flash("38400", "fw.hex");
    EXPECT_TRUE(ok.contains(kUploadSent)) << spaced(ok).toStdString();
    EXPECT_EQ(p().line().baud(), 38400);
    EXPECT_EQ(modem->firmware(), "0123456789\r\n");
}

// The port deselected in the moment between FLASH! and the run's first tick:
// no port is selected, and there is no COM0 to open.
TEST_F(BadInput, RunWithoutASelectedPortCannotOpenOne)
{
    discover();
    ASSERT_EQ(p().discovery().selectedPort, 0);
    p().controller.editFile("fw.hex");
    ASSERT_TRUE(p().panel().isEnabled(Action::Flash));
    const qsizetype before = p().log().size();
    p().controller.flash();
    p().controller.selectPort(1, false);
    ASSERT_TRUE(runUntil([&] { return p().log().endsWith("Complete!") && p().resting(); }));
    EXPECT_EQ(p().log().mid(before), (QStringList{"Could not open COM port -- aborting!", "Complete!"}));
    EXPECT_EQ(p().discovery().selectedPort, 0);
    EXPECT_FALSE(p().line().isOpen());
    EXPECT_TRUE(p().errors.isEmpty()) << p().errors.join("|").toStdString();

    // Start Over finds the modem again as before.
    p().controller.startOver();
    ASSERT_TRUE(runUntil([&] { return p().resting(); }));
    EXPECT_EQ(p().panel().row(1), "Tarrowline Vintrelle modem found!");
}

// COM ports that name a regular file, a directory or a FIFO: the probe finds
// no modem and writes nothing there; a flash run on a port that has become
// one of them cannot open it.
TEST_F(BadInput, PortsThatAreNoTerminals)
{
    const QString plain = cwd.write("plain-port", {});
    QDir(cwd.path()).mkdir("dir-port");
    ASSERT_EQ(mkfifo("fifo-port", 0600), 0);
    // Keeps the FIFO's read end open, so a write to it would be kept and seen.
    const int fifoReader = ::open("fifo-port", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoReader, 0);
    ports = std::make_unique<test::SimPorts>();
    ports->setDevice(2, plain.toStdString());
    ports->setDevice(3, QDir(cwd.path()).filePath("dir-port").toStdString());
    ports->setDevice(4, QDir(cwd.path()).filePath("fifo-port").toStdString());
    discover();
    for (int n = 2; n <= 4; ++n) {
        EXPECT_EQ(p().panel().row(n), "No modem found!") << "COM" << n;
        EXPECT_FALSE(p().panel().isSelected(n));
        EXPECT_FALSE(p().panel().isSelectable(n));
    }
    for (const QString &line : p().log())
        EXPECT_FALSE(line.contains("COM2") || line.contains("COM3") || line.contains("COM4")) << line.toStdString();
    EXPECT_EQ(QFileInfo(plain).size(), 0) << "a byte was written into the file";
    char scratch[16];
    EXPECT_LE(::read(fifoReader, scratch, sizeof scratch), 0) << "a byte was written into the FIFO";
    ::close(fifoReader);

    for (const std::string &path : {plain.toStdString(), QDir(cwd.path()).filePath("dir-port").toStdString()}) {
        SCOPED_TRACE(path);
        ports->setDevice(1, path);
        EXPECT_EQ(flash("115200", "fw.hex"), (QStringList{"Could not open COM port -- aborting!", "Complete!"}));
    }
    EXPECT_EQ(QFileInfo(plain).size(), 0);
    EXPECT_TRUE(p().errors.isEmpty()) << p().errors.join("|").toStdString();
}

} // namespace

} // namespace test_bad_input
