// Disk trouble for the line's records (APD.TRC and APD.LOG) on the flash run's
// side, driven by the controller: a current directory that refuses new files,
// a read-only folder, a log name that is a directory, a current directory on
// a full disk. The error is reported once in its exact words, the port is let
// go, the firmware still goes out whole, and the program stays usable.
#include "support/tmpfs_folder.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

namespace test_faults_disk {

using namespace vf;

namespace {

// Nothing here depends on real pacing: the program and the modem run twice as
// fast. Not faster: a modem thread kept off a busy machine's cores for a
// fraction of a second would then miss a reply's whole time limit.
constexpr double kRate = 2;

struct DiskCase {
    const char *name;
    // Prepares `dir` (holding fw.hex) and makes the directory to run in the
    // current one.
    std::function<bool(const QString &dir)> enter;
    // Why the files cannot be written, in the program's words (no full
    // stop); empty when this machine cannot show the case.
    std::function<QString()> reason;
    const char *files; // as the log line names them
    bool logWritten;   // APD.LOG could still be written
};

std::ostream &operator<<(std::ostream &os, const DiskCase &c) { return os << c.name; }

// The full disk a case runs on, while it runs.
std::optional<test::FullFolder> gFullDisk;

class RecordsOnABadDisk : public ::testing::TestWithParam<DiskCase> {
protected:
    void TearDown() override
    {
        QDir::setCurrent(home_.path());
        gFullDisk.reset();
        // A folder made read-only must be writable again to be removed.
        QFile(home_.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    test::ScopedTempCwd home_; // holds the firmware; restored as the current directory
};

// The first close that meets the obstacle reports it once (an error and a log
// line), lets the port go and ends the recording; discovery, the flash run
// and its completion go on as if nothing had happened.
TEST_P(RecordsOnABadDisk, FlashRunGoesOnAndNothingElseIsLost)
{
    const DiskCase &c = GetParam();
    const QString reason = c.reason();
    ASSERT_FALSE(reason.isEmpty()) << "this machine cannot show the case";
    const QString box = reason + ".";
    const QString logLine = QStringLiteral("Could not write the diagnostic %1: %2.").arg(c.files, reason);
    const QByteArray firmware = test::randomFirmware(5000, 17);
    const QString fw = home_.write("fw.hex", firmware);
    const bool entered = c.enter(home_.path());
    if (gFullDisk && gFullDisk->mountNotPermitted())
        GTEST_SKIP() << gFullDisk->problem();
    ASSERT_TRUE(entered) << (gFullDisk ? gFullDisk->problem() : "");

    // COM1 to COM3 cannot be opened, so the probe of COM4 is the first open
    // period of the line: its close is the first to write the records.
    SteadyClock clock(kRate);
    test::SimPorts ports(kRate);
    sim::Behaviour b;
    b.expectedFirmware = firmware.toStdString();
    auto &modem = ports.add(4, b);
    auto program = std::make_unique<test::Program>(clock);
    test::Program &p = *program;
    ASSERT_TRUE(p.discover());
    EXPECT_EQ(p.panel().row(4), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(p.errors, QStringList{box});
    EXPECT_FALSE(p.line().isOpen());
    EXPECT_TRUE(test::portIsFree(4));
    const int summaryLines = static_cast<int>(p.log().size());

    p.controller.editFile(fw); // by its full name: the current directory may be anywhere
    ASSERT_TRUE(p.panel().isEnabled(Action::Flash));
    p.controller.flash();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return p.runState() == RunState::Completion && !p.sequencer().stepTimer().isActive(); }, 30000));
    const QStringList run = {"Entering FLASH mode on COM4.", "Programming FLASHROM on COM4.",
                             "Flash file upload sent successfully!", "Checking modem integrity...",
                             "Modem responded correctly -- starting modem code!", "Complete!"};
    EXPECT_EQ(p.log().mid(summaryLines), run);
    EXPECT_EQ(modem.firmware(), firmware.toStdString());
    // One error and one log line in the whole run.
    EXPECT_EQ(p.errors, QStringList{box});
    EXPECT_EQ(p.log().count(logLine), 1) << p.log().join("|").toStdString();
    EXPECT_FALSE(p.line().isOpen());
    EXPECT_TRUE(test::portIsFree(4));
    EXPECT_TRUE(p.controlsAsAfterCompletion());
    if (c.logWritten) {
        EXPECT_GT(QFileInfo("APD.LOG").size(), 0);
    }
    program.reset();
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

// sysfs takes no new file, from root neither. How it refuses depends on how
// this machine mounts it: read-write, the kernel says "permission denied";
// read-only (as containers often mount it), "read-only file system". The
// case holds for both, each in its own words.
QString reasonSysRefusesANewFile()
{
    const char *probe = "/sys/vintrelle-test-new-file";
    const int fd = ::open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int err = errno;
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe);
        return {}; // no sysfs here: a folder that takes new files
    }
    switch (err) {
    case EACCES:
    case EPERM: return QStringLiteral("File access denied");
    case EROFS: return QStringLiteral("Disk is write-protected");
    default: return {};
    }
}

QString fixed(const char *reason) { return QString::fromLatin1(reason); }

// New files can be made there; nothing can be written into them.
bool enterFullDisk(const QString &)
{
    gFullDisk.emplace();
    return gFullDisk->problem().empty() && QDir::setCurrent(gFullDisk->path());
}

const DiskCase kDiskCases[] = {
    {"current directory deleted", enterDeletedDirectory, [] { return fixed("Path not found"); },
     "files APD.TRC and APD.LOG", false},
    {"current directory in a file system that takes no new files",
     [](const QString &) { return QDir::setCurrent("/sys"); }, reasonSysRefusesANewFile,
     "files APD.TRC and APD.LOG", false},
    {"read-only folder with last run's files", enterReadOnlyFolder, [] { return fixed("File access denied"); },
     "files APD.TRC and APD.LOG", false},
    {"log name is a directory",
     [](const QString &dir) { return QDir(dir).mkdir("APD.LOG") && QDir::setCurrent(dir); },
     [] { return fixed("File access denied"); }, "file APD.LOG", false},
    {"current directory on a full disk", enterFullDisk, [] { return fixed("Disk is full"); },
     "files APD.TRC and APD.LOG", false},
};

INSTANTIATE_TEST_SUITE_P(Disks, RecordsOnABadDisk, ::testing::ValuesIn(kDiskCases),
                         [](const auto &info) { return std::to_string(info.index); });

} // namespace

} // namespace test_faults_disk
