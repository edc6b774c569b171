// Bad input refused cleanly, in the real window against the simulated modem:
// firmware names that are not ordinary readable files, speed texts other
// than the four, a run that lost its port, and COM ports that are not
// terminals. Each case has one clear outcome in the event log: never a hang,
// never a wrong success, and the line is closed afterwards.
#include "app/flash1.h"
#include "platform/error_box.h"
#include "support/form_driver.h"
#include "support/scaled_ticks.h"
#include "support/sim_ports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vf;

namespace {

const QStringList kCheckFails = {"Flash file does not exist!", "Complete!"};
const QString kUploadFailed = QStringLiteral("Flash file upload did not complete successfully!");
const QString kUploadSent = QStringLiteral("Flash file upload sent successfully!");

QString spaced(const QStringList &lines)
{
    return lines.join(" | ");
}

// One window, one discovery (a modem on COM1), then as many flash runs as a
// test needs: after a run the box stays checked, and editing the file box
// enables FLASH! again.
class BadInput : public ::testing::Test {
protected:
    test::ScopedTempCwd cwd;
    test::SimPorts ports;
    sim::SimModem *modem = nullptr;
    test::ScaledTickSource fast{5};
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        ErrorBox::setRecording(true);
        ErrorBox::clearRecorded();
        cwd.write("fw.hex", QByteArray("0123456789\r\n"));
    }

    void TearDown() override
    {
        form.reset();
        ErrorBox::setRecording(false);
    }

    void discover(sim::Behaviour b = {})
    {
        b.rxIdleMs = 300;
        modem = &ports.add(1, b);
        form = std::make_unique<TForm1>(makeSystemDriver(), fast);
        form->show();
        ASSERT_TRUE(test::waitForRest(*form));
        ASSERT_EQ(form->Edit[1]->text(), "Tarrowline Vintrelle modem found!");
    }

    // FLASH! with these texts; `between` runs once the checks have passed,
    // before the upload starts. Returns the log lines the run wrote.
    QStringList flash(const QString &speed, const QString &file, const std::function<void()> &between = {})
    {
        form->ComboBox1->setEditText(speed);
        form->ComboBox2->setEditText(QString());
        form->ComboBox2->setEditText(file);
        EXPECT_EQ(form->ComboBox1->currentText(), speed);
        EXPECT_EQ(form->ComboBox2->currentText(), file);
        if (!form->Button2->isEnabled()) {
            ADD_FAILURE() << "FLASH! is not enabled";
            return {};
        }
        const qsizetype before = form->eventLog().size();
        form->Button2->click();
        if (between) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return form->state().RunState == 30 || form->state().RunState == 99; },
                                        20000));
            between();
        }
        const bool ended = QTest::qWaitFor(
            [&] {
                return form->eventLog().size() > before && form->eventLog().endsWith("Complete!")
                    && form->state().RunState == 99 && !form->Timer1->isActive();
            },
            30000);
        EXPECT_TRUE(ended) << "the run never ended: " << spaced(form->eventLog().mid(before)).toStdString();
        EXPECT_FALSE(form->ApdComPort1().isOpen());
        return form->eventLog().mid(before);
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
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
}

struct UploadCase {
    const char *name;
    const char *fileText;
    std::function<void(test::ScopedTempCwd &)> before;  // makes the file
    std::function<void()> between;                     // after the checks
    bool sent;                                          // "sent successfully!" or "did not complete"
};

// Names that pass the check but that the transfer itself must refuse (or,
// for an empty file, send as nothing). The run reads the modem's verdict and
// completes either way.
TEST_F(BadInput, FilesTheTransferRefusesEndTheRunCleanly)
{
    const UploadCase cases[] = {
        {"empty file: nothing to send is a complete send", "empty.hex",
         [](test::ScopedTempCwd &d) { d.write("empty.hex", {}); }, {}, true},
        {"over 2 GiB: the 32-bit size cannot hold it", "huge.hex",
         [](test::ScopedTempCwd &d) {
             d.write("huge.hex", {});
             ASSERT_EQ(truncate("huge.hex", (int64_t(1) << 31) + 10), 0); // sparse: no disk used
         },
         {}, false},
        {"a real file whose name is longer than the transfer keeps", nullptr,
         [](test::ScopedTempCwd &d) { d.write(QString(251, QLatin1Char('l')) + ".hex", "data"); }, {}, false},
        {"vanishes between the check and the upload", "gone.hex",
         [](test::ScopedTempCwd &d) { d.write("gone.hex", "data"); }, [] { ::unlink("gone.hex"); }, false},
        {"turns into a FIFO, found through a wildcard", "swap*.hex",
         [](test::ScopedTempCwd &d) { d.write("swapA.hex", "data"); },
         [] {
             ::unlink("swapA.hex");
             ::mkfifo("swapA.hex", 0600);
         },
         false},
        {"turns into a link to /dev/zero, found through a wildcard", "dev?.hex",
         [](test::ScopedTempCwd &d) { d.write("devA.hex", "data"); },
         [] {
             ::unlink("devA.hex");
             [[maybe_unused]] const int rc = ::symlink("/dev/zero", "devA.hex");
         },
         false},
        {"loses its read permission (or vanishes, for root) before the upload", "locked.hex",
         [](test::ScopedTempCwd &d) { d.write("locked.hex", "data"); },
         [] {
             // Root reads whatever the mode says; a dangling link is then
             // the unreadable entry that is left.
             ::unlink("locked.hex");
             [[maybe_unused]] const int rc = ::symlink("/nonexistent/locked", "locked.hex");
         },
         false},
    };
    for (const UploadCase &c : cases)
        c.before(cwd);
    discover();

    for (const UploadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.fileText ? QString::fromLatin1(c.fileText) : QString(251, QLatin1Char('l')) + ".hex";
        modem->clearRecords();
        const QStringList log = flash("115200", file, c.between);
        ASSERT_GE(log.size(), 4) << spaced(log).toStdString();
        EXPECT_EQ(log.mid(0, 2), (QStringList{"Entering FLASH mode on COM1.", "Programming FLASHROM on COM1."}));
        EXPECT_EQ(log[2], c.sent ? kUploadSent : kUploadFailed) << spaced(log).toStdString();
        EXPECT_EQ(log.count(kUploadSent) + log.count(kUploadFailed), 1) << spaced(log).toStdString();
        EXPECT_TRUE(log.contains("Checking modem integrity...")) << "the verdict is still read";
        EXPECT_EQ(log.back(), "Complete!");
        EXPECT_TRUE(modem->firmware().empty()) << "not a byte may go out";
        EXPECT_TRUE(form->Button1->isEnabled());
    }
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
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
    // The window still flashes afterwards.
    const QStringList ok = flash("38400", "fw.hex");
    EXPECT_TRUE(ok.contains(kUploadSent)) << spaced(ok).toStdString();
    EXPECT_EQ(form->ApdComPort1().Baud(), 38400);
}

// The box unchecked in the moment between FLASH! and the run's first tick:
// no port is selected, and there is no COM0 to open.
TEST_F(BadInput, RunWithoutASelectedPortCannotOpenOne)
{
    discover();
    ASSERT_EQ(form->state().SelectedPort, 0);
    form->ComboBox2->setEditText("fw.hex");
    ASSERT_TRUE(form->Button2->isEnabled());
    const qsizetype before = form->eventLog().size();
    form->Button2->click();
    form->CheckBox[1]->setChecked(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->eventLog().endsWith("Complete!"); }, 20000));
    EXPECT_EQ(form->eventLog().mid(before), (QStringList{"Could not open COM port -- aborting!", "Complete!"}));
    EXPECT_EQ(form->state().SelectedPort, 0);
    EXPECT_FALSE(form->ApdComPort1().isOpen());
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();

    // Start Over finds the modem again as before.
    form->Button4->click();
    ASSERT_TRUE(test::waitForRest(*form));
    EXPECT_EQ(form->Edit[1]->text(), "Tarrowline Vintrelle modem found!");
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
    ports.setDevice(2, plain.toStdString());
    ports.setDevice(3, QDir(cwd.path()).filePath("dir-port").toStdString());
    ports.setDevice(4, QDir(cwd.path()).filePath("fifo-port").toStdString());
    discover();
    for (int n = 2; n <= 4; ++n) {
        EXPECT_EQ(form->Edit[n]->text(), "No modem found!") << "COM" << n;
        EXPECT_FALSE(form->CheckBox[n]->isChecked());
    }
    for (const QString &line : form->eventLog())
        EXPECT_FALSE(line.contains("COM2") || line.contains("COM3") || line.contains("COM4")) << line.toStdString();
    EXPECT_EQ(QFileInfo(plain).size(), 0) << "a byte was written into the file";
    char scratch[16];
    EXPECT_LE(::read(fifoReader, scratch, sizeof scratch), 0) << "a byte was written into the FIFO";
    ::close(fifoReader);

    for (const std::string &path : {plain.toStdString(), QDir(cwd.path()).filePath("dir-port").toStdString()}) {
        SCOPED_TRACE(path);
        ports.setDevice(1, path);
        EXPECT_EQ(flash("115200", "fw.hex"), (QStringList{"Could not open COM port -- aborting!", "Complete!"}));
    }
    EXPECT_EQ(QFileInfo(plain).size(), 0);
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
}

} // namespace
