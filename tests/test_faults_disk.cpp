// Disk trouble for the line's records (APD.TRC and APD.LOG) on the flash run's
// side: a current directory that refuses new files, a read-only folder, a log
// name that is a directory, a trace that meets a full disk. The error is shown
// once in its exact words, the port is let go, the firmware still goes out
// whole, and the program stays usable.
#include "app/flash1.h"
#include "platform/error_box.h"
#include "support/form_driver.h"
#include "support/scaled_ticks.h"
#include "support/sim_ports.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "support/test_helpers.h"

#include <functional>
#include <random>

using namespace vf;

namespace {

struct DiskCase {
    const char *name;
    // Prepares `dir` (holding fw.hex) and makes the directory to run in the
    // current one.
    std::function<bool(const QString &dir)> enter;
    const char *box;     // the one error box of the run
    const char *logLine; // the event log's one line about it
    bool logWritten;     // APD.LOG could still be written
};

std::ostream &operator<<(std::ostream &os, const DiskCase &c) { return os << c.name; }

class RecordsOnABadDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override
    {
        ErrorBox::setRecording(true);
        ErrorBox::clearRecorded();
    }
    void TearDown() override
    {
        QDir::setCurrent(home_.path());
        // A folder made read-only must be writable again to be removed.
        QFile(home_.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ErrorBox::setRecording(false);
    }

    test::ScopedTempCwd home_; // holds the firmware; restored as the current directory
};

// The first close that meets the obstacle reports it once (a box and a log
// line), lets the port go and ends the recording; discovery, the flash run
// and its completion go on as if nothing had happened.
TEST_P(RecordsOnABadDisk, FlashRunGoesOnAndNothingElseIsLost)
{
    const DiskCase &c = GetParam();
    const QByteArray firmware = test::randomFirmware(5000, 17);
    const QString fw = home_.write("fw.hex", firmware);
    ASSERT_TRUE(c.enter(home_.path()));

    // COM1 to COM3 cannot be opened, so the probe of COM4 is the first open
    // period of the line: its close is the first to write the records.
    test::SimPorts ports;
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    auto &modem = ports.add(4, b);
    test::ScaledTickSource fast(5);
    auto form = std::make_unique<TForm1>(makeSystemDriver(), fast);
    form->show();
    ASSERT_TRUE(test::waitForRest(*form));
    EXPECT_EQ(form->Edit[4]->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(ErrorBox::recorded(), QStringList{QString::fromLatin1(c.box)});
    EXPECT_FALSE(form->ApdComPort1().isOpen());
    EXPECT_TRUE(test::portIsFree(4));
    const int summaryLines = static_cast<int>(form->eventLog().size());

    form->ComboBox2->setEditText(fw); // by its full name: the current directory may be anywhere
    ASSERT_TRUE(form->Button2->isEnabled());
    form->Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->state().RunState == 99 && !form->Timer1->isActive(); }, 30000));
    const QStringList run = {"Entering FLASH mode on COM4.", "Programming FLASHROM on COM4.",
                             "Flash file upload sent successfully!", "Checking modem integrity...",
                             "Modem responded correctly -- starting modem code!", "Complete!"};
    EXPECT_EQ(form->eventLog().mid(summaryLines), run);
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    // One box and one log line in the whole run.
    EXPECT_EQ(ErrorBox::recorded(), QStringList{QString::fromLatin1(c.box)});
    EXPECT_EQ(form->eventLog().count(QString::fromLatin1(c.logLine)), 1) << form->eventLog().join("|").toStdString();
    EXPECT_FALSE(form->ApdComPort1().isOpen());
    EXPECT_TRUE(test::portIsFree(4));
    test::expectControlsAfterCompletion(*form);
    if (c.logWritten) {
        EXPECT_GT(QFileInfo("APD.LOG").size(), 0);
    }
    form.reset();
    EXPECT_TRUE(test::portIsFree(4));
}

bool enterDeletedDirectory(const QString &dir)
{
    // The current directory is deleted while the program runs in it.
    const QString gone = dir + "/gone";
    return QDir().mkdir(gone) && QDir::setCurrent(gone) && QDir().rmdir(gone);
}

// Firmware on a read-only medium: the folder takes no new file from a
// regular user, and the files of an earlier run are read-only, which also
// stops root (whom the kernel lets write anything).
bool enterReadOnlyFolder(const QString &dir)
{
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    for (const char *name : {"APD.TRC", "APD.LOG"}) {
        QFile f(dir + "/" + name);
        if (!f.open(QIODevice::WriteOnly) || f.write("earlier run") != 11)
            return false;
        f.close();
        if (!f.setPermissions(readOnly))
            return false;
    }
    return QFile(dir).setPermissions(readOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)
           && QDir::setCurrent(dir);
}

const DiskCase kDiskCases[] = {
    {"current directory deleted", enterDeletedDirectory, "Path not found.",
     "Could not write the diagnostic files APD.TRC and APD.LOG: Path not found.", false},
    // Creating a file in sysfs is refused even to root.
    {"current directory on a read-only file system", [](const QString &) { return QDir::setCurrent("/sys"); },
     "File access denied.", "Could not write the diagnostic files APD.TRC and APD.LOG: File access denied.", false},
    {"read-only folder with last run's files", enterReadOnlyFolder, "File access denied.",
     "Could not write the diagnostic files APD.TRC and APD.LOG: File access denied.", false},
    {"log name is a directory",
     [](const QString &dir) {
         return QDir(dir).mkdir("APD.LOG") && QDir::setCurrent(dir);
     },
     "File access denied.", "Could not write the diagnostic file APD.LOG: File access denied.", false},
    // The trace fails and is dropped; the log is still written by that close.
    {"trace on a full disk",
     [](const QString &dir) {
         return QFile::link("/dev/full", dir + "/APD.TRC") && QDir::setCurrent(dir);
     },
     "Disk is full.", "Could not write the diagnostic file APD.TRC: Disk is full.", true},
};

INSTANTIATE_TEST_SUITE_P(Disks, RecordsOnABadDisk, ::testing::ValuesIn(kDiskCases),
                         [](const auto &info) { return std::to_string(info.index); });

} // namespace
