// Port rows explain themselves in their tooltips: the device each COM port
// maps to and, after a failed open, why and what to do. The row text and the
// event log stay exactly as they are without the explanations. The window
// runs on modem models and a virtual clock (support/model_window.h), except
// for a port another program holds: there the real driver's lock and the
// look for the holder are what is tested, on a pseudo-terminal.
#include "app/cli/port_listing.h"
#include "modem/probe.h"
#include "platform/com_ports.h"
#include "support/model_window.h"
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "support/user_input.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace test_port_tooltips {

using namespace vf;

namespace {

gid_t groupId(const char *name)
{
    const group *g = ::getgrnam(name);
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

QString groupName(gid_t gid)
{
    const group *g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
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

// A stand-in node owned by a group other than root, as a serial port's node
// is: "dialout" where this process may give a file to it (root, or a member
// of the group), else the process's own group (a regular user may give a
// file to that). `group` receives the group's name. Empty when neither works.
std::string makeGroupNode(const QTemporaryDir &dir, const char *name, mode_t mode, QString &group)
{
    std::vector<gid_t> candidates;
    if (const gid_t dialout = groupId("dialout"); dialout != static_cast<gid_t>(-1))
        candidates.push_back(dialout);
    if (::getegid() != 0)
        candidates.push_back(::getegid());
    for (const gid_t gid : candidates) {
        const std::string node = makeNode(dir, name, gid, mode);
        if (!node.empty()) {
            group = groupName(gid);
            return node;
        }
    }
    return {};
}

// A path owned by the group root: a node made for it where this process may
// (root), else the root directory, which belongs to root. The explanation
// reads only a device's owner group and mode.
std::string rootGroupPath(const QTemporaryDir &dir, const char *name, mode_t mode)
{
    if (std::string node = makeNode(dir, name, 0, mode); !node.empty())
        return node;
    struct stat st {};
    return ::stat("/", &st) == 0 && st.st_gid == 0 ? std::string("/") : std::string();
}

// What the simulated modem calls itself: the tooltip of a modem found.
const QString kSimIdent = QStringLiteral("Tarrowline Vintrelle 33.6 v2.14");

QString tipOf(test::Window &w, int port)
{
    return w.find<QLineEdit>(QStringLiteral("portRow%1").arg(port).toLatin1().constData())->toolTip();
}

QString rowOf(test::Window &w, int port)
{
    return w.find<QLineEdit>(QStringLiteral("portRow%1").arg(port).toLatin1().constData())->text();
}

QString mapped(int port, const std::string &device)
{
    return QStringLiteral("COM%1 is %2").arg(port).arg(QString::fromStdString(device));
}

class PortTooltipTest : public ::testing::Test {
protected:
    test::ScopedTempCwd cwd;
};

TEST_F(PortTooltipTest, MissingAndRefusedPortsExplainThemselvesAndLogNothingMore)
{
    QTemporaryDir dir;
    QString group;
    const std::string node = makeGroupNode(dir, "ttyUSB7", 0660, group);
    if (node.empty())
        GTEST_SKIP() << "cannot give a file to a group other than root";

    // The same ports with COM3 merely missing: the log must read the same.
    QStringList plainLog;
    {
        test::ModelProgram plain;
        plain.driver.attach(2);
        ASSERT_TRUE(plain.discover());
        plainLog = plain.log();
    }

    // COM3 is the node, which refuses the user as a device without group
    // access does (root, who runs CI, is never refused by the kernel).
    test::ModelWindow w;
    w.driver.attach(2);
    PortMap devices = test::ModelDriver::portMap();
    devices.pointAt(3, node);
    w.program.controller.setPortMap(devices);
    w.driver.refuseDevice(node, OpenResult{OpenFailure::Permission, EACCES, "Permission denied"});
    ASSERT_TRUE(w.discover());
    EXPECT_EQ(w.program.log(), plainLog);
    EXPECT_EQ(w.shownLog(), plainLog);

    for (int n : {1, 3, 4})
        EXPECT_EQ(rowOf(w, n), "No modem found!") << "COM" << n;
    EXPECT_EQ(rowOf(w, 2), "Tarrowline Vintrelle modem found!");

    // A port that works only names its device.
    EXPECT_EQ(tipOf(w, 2), mapped(2, test::ModelDriver::deviceFor(2)) + "\n" + kSimIdent);
    for (int n : {1, 4}) {
        const std::string device = test::ModelDriver::deviceFor(n);
        const QString tip = tipOf(w, n);
        EXPECT_TRUE(tip.startsWith(mapped(n, device) + "\nNo such device: " + QString::fromStdString(device)))
            << tip.toStdString();
        EXPECT_TRUE(tip.contains("/dev/serial/by-id/")) << tip.toStdString();
    }
    const QString refused = tipOf(w, 3);
    EXPECT_TRUE(refused.startsWith(mapped(3, node) + "\nPermission denied on " + QString::fromStdString(node)))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("the group \"%1\"").arg(group))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("usermod -aG %1").arg(group))) << refused.toStdString();
    EXPECT_TRUE(refused.contains("udev rule")) << refused.toStdString();
}

// Joining the owner group helps only when that group may read and write the
// device; otherwise only a udev rule does.
TEST(PortExplanation, PermissionAdviceFollowsTheDeviceItself)
{
    enum class Owner { Group, Root };
    struct Case {
        const char *name;
        Owner owner;
        mode_t mode;
        bool joinGroup;
        const char *mentions; // %1: the owner group's name
    };
    const Case cases[] = {
        {"ttyACM0", Owner::Group, 0660, true, "group \"%1\""},
        {"ttyUSB0", Owner::Group, 0600, false, "mode 0600"},
        {"ttyUSB1", Owner::Root, 0660, false, "group \"root\""},
    };
    QTemporaryDir dir;
    const OpenResult refused{OpenFailure::Permission, EACCES, "Permission denied"};
    for (const Case &c : cases) {
        QString group = QStringLiteral("root");
        const std::string node = c.owner == Owner::Group ? makeGroupNode(dir, c.name, c.mode, group)
                                                         : rootGroupPath(dir, c.name, c.mode);
        if (node.empty())
            GTEST_SKIP() << "cannot find or make a node owned by the group asked for";
        const QString text = explainOpenFailure(node, refused);
        QString mentions = QString::fromLatin1(c.mentions);
        if (mentions.contains(QLatin1String("%1")))
            mentions = mentions.arg(group);
        EXPECT_TRUE(text.contains(mentions)) << c.name << ": " << text.toStdString();
        EXPECT_EQ(text.contains("usermod"), c.joinGroup) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains("udev rule")) << c.name << ": " << text.toStdString();
        // The terminal's one line (--list) gives the same command.
        const std::string line = cli::cannotOpenText(node, refused);
        EXPECT_EQ(line.find("permission denied"), 0u) << line;
        EXPECT_EQ(line.find("sudo usermod -aG " + group.toStdString() + " $USER") != std::string::npos, c.joinGroup)
            << line;
    }
}

TEST_F(PortTooltipTest, BusyPortNamesTheProgramHoldingItUntilItLetsGo)
{
    // The program's clock and the simulated modem run this many times faster
    // than the wall clock: nothing here depends on real pacing.
    constexpr double kRate = 5;
    test::SimPorts ports(kRate);
    SteadyClock clock(kRate);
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

    test::Window w(clock);
    w.form.show();
    ASSERT_TRUE(w.program.waitForRest());
    const QStringList log = w.program.log();
    EXPECT_EQ(rowOf(w, 1), "No modem found!");
    const QString expected = QStringLiteral("%1\n%2 is in use by flock (pid %3).")
                                 .arg(mapped(1, devicePathForPort(1)), QString::fromStdString(slave))
                                 .arg(holder.processId());
    EXPECT_TRUE(tipOf(w, 1).startsWith(expected)) << tipOf(w, 1).toStdString();
    for (const QString &line : log)
        EXPECT_FALSE(line.contains(QString::fromStdString(slave)) || line.contains("in use")) << line.toStdString();

    // Once the other program has gone, Start Over finds the modem and the
    // stale explanation goes with it.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());
    test::click(w.find<QPushButton>("startOverButton"));
    ASSERT_TRUE(w.program.waitForRest());
    EXPECT_EQ(rowOf(w, 1), "Tarrowline Vintrelle modem found!");
    EXPECT_EQ(tipOf(w, 1), mapped(1, devicePathForPort(1)) + "\n" + kSimIdent);
}

} // namespace

} // namespace test_port_tooltips
