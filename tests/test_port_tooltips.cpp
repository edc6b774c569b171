// Port rows explain themselves in their tooltips: the device each COM port
// maps to and, after a failed open, why and what to do. The row text and the
// event log stay exactly as they are without the explanations.
#include "app/flash1.h"
#include "modem/probe.h"
#include "platform/error_box.h"
#include "platform/posix_tty_driver.h"
#include "support/form_driver.h"
#include "support/sim_ports.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "support/pass_through_driver.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vf;

namespace {

// The real driver, except that one device refuses the user as a device
// without group access does (the suite runs as root, who is never refused).
class RefusingDriver final : public test::PassThroughDriver {
public:
    explicit RefusingDriver(std::string refused) : refused_(std::move(refused)) {}
    OpenResult open(const std::string &device, const LineSettings &settings) override
    {
        if (device == refused_)
            return OpenResult{OpenFailure::Permission, EACCES, "Permission denied"};
        return PassThroughDriver::open(device, settings);
    }

private:
    std::string refused_;
};

gid_t groupId(const char *name)
{
    const group *g = ::getgrnam(name);
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// A stand-in device node: a plain file with the owner group and mode asked for.
std::string makeNode(const QTemporaryDir &dir, const char *name, gid_t gid, mode_t mode)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.close();
    const std::string p = path.toStdString();
    if (::chown(p.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(p.c_str(), mode) != 0)
        return {};
    return p;
}

QString tipOf(const TForm1 &form, int port) { return form.Edit[port]->toolTip(); }

QString mapped(int port)
{
    return QStringLiteral("COM%1 is %2").arg(port).arg(QString::fromStdString(devicePathForPort(static_cast<unsigned>(port))));
}

class PortTooltipTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorBox::setRecording(true); ErrorBox::clearRecorded(); }
    void TearDown() override { ErrorBox::setRecording(false); }

    // Runs discovery to its rest and returns the event log.
    static QStringList discover(TForm1 &form)
    {
        form.show();
        EXPECT_TRUE(test::waitForRest(form));
        return form.eventLog();
    }

    test::ScopedTempCwd cwd;
    test::SimPorts ports;
};

TEST_F(PortTooltipTest, MissingAndRefusedPortsExplainThemselvesAndLogNothingMore)
{
    const gid_t dialout = groupId("dialout");
    if (dialout == static_cast<gid_t>(-1))
        GTEST_SKIP() << "no dialout group on this machine";
    QTemporaryDir dir;
    const std::string node = makeNode(dir, "ttyUSB7", dialout, 0660);
    if (node.empty())
        GTEST_SKIP() << "cannot give a file to the dialout group";
    ports.add(2);

    // The same ports with COM3 merely missing: the log must read the same.
    QStringList plainLog;
    {
        TForm1 form;
        plainLog = discover(form);
    }

    ports.setDevice(3, node);
    TForm1 form(std::make_unique<RefusingDriver>(node));
    EXPECT_EQ(discover(form), plainLog);

    for (int n : {1, 3, 4})
        EXPECT_EQ(form.Edit[n]->text(), "No modem found!") << "COM" << n;
    EXPECT_EQ(form.Edit[2]->text(), "Tarrowline Vintrelle modem found!");

    // A port that works only names its device.
    EXPECT_EQ(tipOf(form, 2), mapped(2));
    for (int n : {1, 4}) {
        const QString tip = tipOf(form, n);
        EXPECT_TRUE(tip.startsWith(mapped(n) + "\nNo such device: " + QString::fromStdString(devicePathForPort(n))))
            << tip.toStdString();
        EXPECT_TRUE(tip.contains("/dev/serial/by-id/")) << tip.toStdString();
    }
    const QString refused = tipOf(form, 3);
    EXPECT_TRUE(refused.startsWith(mapped(3) + "\nPermission denied on " + QString::fromStdString(node)))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains("the group \"dialout\"")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("usermod -aG dialout")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("udev rule")) << refused.toStdString();
}

// Joining the owner group helps only when that group may read and write the
// device; otherwise only a udev rule does.
TEST(PortExplanation, PermissionAdviceFollowsTheDeviceItself)
{
    const gid_t dialout = groupId("dialout");
    if (dialout == static_cast<gid_t>(-1))
        GTEST_SKIP() << "no dialout group on this machine";
    struct Case {
        const char *name;
        gid_t gid;
        mode_t mode;
        bool joinGroup;
        const char *mentions;
    };
    const Case cases[] = {
        {"ttyACM0", dialout, 0660, true, "group \"dialout\""},
        {"ttyUSB0", dialout, 0600, false, "mode 0600"},
        {"ttyUSB1", 0, 0660, false, "group \"root\""},
    };
    QTemporaryDir dir;
    const OpenResult refused{OpenFailure::Permission, EACCES, "Permission denied"};
    for (const Case &c : cases) {
        const std::string node = makeNode(dir, c.name, c.gid, c.mode);
        if (node.empty())
            GTEST_SKIP() << "cannot set the owner group of a file";
        const QString text = explainOpenFailure(node, refused);
        EXPECT_TRUE(text.contains(c.mentions)) << c.name << ": " << text.toStdString();
        EXPECT_EQ(text.contains("usermod"), c.joinGroup) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains("udev rule")) << c.name << ": " << text.toStdString();
    }
}

TEST_F(PortTooltipTest, BusyPortNamesTheProgramHoldingItUntilItLetsGo)
{
    const std::string slave = ports.add(1).slavePath();
    QProcess holder;
    // flock keeps the lock itself (-o: its command does not inherit it) and
    // its command, cat, ends when our end of its input closes.
    holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), QString::fromStdString(slave), QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted());
    // Held once a non-blocking lock of our own fails.
    const bool held = QTest::qWaitFor([&] {
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return busy;
    }, 10000);
    ASSERT_TRUE(held);

    TForm1 form;
    const QStringList log = discover(form);
    EXPECT_EQ(form.Edit[1]->text(), "No modem found!");
    const QString expected = QStringLiteral("%1\n%2 is in use by flock (pid %3).")
                                 .arg(mapped(1), QString::fromStdString(slave))
                                 .arg(holder.processId());
    EXPECT_TRUE(tipOf(form, 1).startsWith(expected)) << tipOf(form, 1).toStdString();
    for (const QString &line : log)
        EXPECT_FALSE(line.contains(QString::fromStdString(slave)) || line.contains("in use")) << line.toStdString();

    // Once the other program has gone, Start Over finds the modem and the
    // stale explanation goes with it.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());
    form.Button4->click();
    ASSERT_TRUE(test::waitForRest(form));
    EXPECT_EQ(form.Edit[1]->text(), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(tipOf(form, 1), mapped(1));
}

} // namespace
