// Disk trouble for the line's records (APD.TRC and APD.LOG) on the flash run's
// side: a current directory that refuses new files, a log name that is a
// directory, a trace that meets a full disk. The error is shown in its exact
// words, the firmware still goes out whole, and the program stays usable.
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
    QStringList boxes;  // every error box, in order
    bool completes;     // whether the run reaches "Complete!"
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
        ErrorBox::setRecording(false);
    }

    test::ScopedTempCwd home_; // holds the firmware; restored as the current directory
};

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
    ASSERT_EQ(ErrorBox::recorded().size(), 1);
    EXPECT_EQ(ErrorBox::recorded().front(), c.boxes.front());
    const int summaryLines = static_cast<int>(form->eventLog().size());

    form->ComboBox2->setEditText(fw); // by its full name: the current directory may be anywhere
    ASSERT_TRUE(form->Button2->isEnabled());
    form->Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->state().RunState == 99 && !form->Timer1->isActive(); }, 30000));
    const QStringList run = {"Entering FLASH mode on COM4.", "Programming FLASHROM on COM4.",
                             "Flash file upload sent successfully!", "Checking modem integrity...",
                             "Modem responded correctly -- starting modem code!"};
    EXPECT_EQ(form->eventLog().mid(summaryLines), c.completes ? run + QStringList{"Complete!"} : run);
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    // One box for each failed close, not one every tick.
    EXPECT_EQ(ErrorBox::recorded(), c.boxes);
    EXPECT_EQ(form->ApdComPort1().isOpen(), !c.completes);
    EXPECT_EQ(form->Button4->isEnabled(), c.completes);
    if (c.completes) {
        EXPECT_GT(QFileInfo("APD.LOG").size(), 0);
    }

    // Exit still ends it all: the line goes with the window.
    form->File1Click();
    EXPECT_FALSE(form->isVisible());
    form.reset();
    EXPECT_TRUE(test::portIsFree(4));
}

bool enterDeletedDirectory(const QString &dir)
{
    // The current directory is deleted while the program runs in it.
    const QString gone = dir + "/gone";
    return QDir().mkdir(gone) && QDir::setCurrent(gone) && QDir().rmdir(gone);
}

const DiskCase kDiskCases[] = {
    {"current directory deleted", enterDeletedDirectory,
     {"Path not found.", "Path not found."}, false},
    // Creating a file in sysfs is refused even to root.
    {"current directory on a read-only file system", [](const QString &) { return QDir::setCurrent("/sys"); },
     {"File access denied.", "File access denied."}, false},
    {"log name is a directory",
     [](const QString &dir) {
         return QDir(dir).mkdir("APD.LOG") && QDir::setCurrent(dir);
     },
     {"File access denied.", "File access denied."}, false},
    // The trace fails and is dropped; the log is written at the next close.
    {"trace on a full disk",
     [](const QString &dir) {
         return QFile::link("/dev/full", dir + "/APD.TRC") && QDir::setCurrent(dir);
     },
     {"Disk is full."}, true},
};

INSTANTIATE_TEST_SUITE_P(Disks, RecordsOnABadDisk, ::testing::ValuesIn(kDiskCases),
                         [](const auto &info) { return std::to_string(info.index); });

} // namespace
