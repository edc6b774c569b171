// Which device each COM port stands for when nothing is set: the rule on a
// table of machines, and the reader on a folder laid out like /dev and
// /sys/class/tty.
#include "platform/com_ports.h"
#include "platform/port_finder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <unistd.h>

namespace test_port_finder {

using namespace vf;

namespace {

using Links = std::vector<DeviceLayout::ByIdLink>;
using Nodes = std::vector<DeviceLayout::TtyNode>;
using Pins = std::map<unsigned, DeviceLayout::Pin>;

const std::string kById = "/dev/serial/by-id/";

// An empty target describes a broken link, which still counts as a port in the rule below.
DeviceLayout::ByIdLink link(const std::string &name, const std::string &target)
{
    return {kById + name, target};
}

// A tty the kernel lists, with a device behind it unless `hardware` is false.
DeviceLayout::TtyNode node(const std::string &name, bool uart = false, bool hardware = true)
{
    // The uart flag decides for ttyS nodes: ttyS1 without it gets no number, whereas ttyUSB0 is a
    // port with the flag false.
    return {name, "/dev/" + name, uart, hardware};
}

// A machine whose console and held ports are as given.
DeviceLayout claimed(DeviceLayout layout, std::set<std::string> consoles, std::vector<std::string> held)
{
    // The layout comes in by value, so the changes stay in this copy and a row can pass a
    // temporary.
    layout.consoles = std::move(consoles);
    // Holders are keyed by node path, not by link path. The name and pid are the same for all held
    // ports, as the table checks which ports are left out and not who holds them.
    for (const std::string &device : held)
        layout.holders[device] = DeviceHolder{"getty", 812};
    return layout;
}

struct LayoutCase {
    const char *name;
    DeviceLayout layout;
    // Indexed by the COM number itself, so the rows give five strings and the first, for index 0,
    // stays empty.
    ComTable<std::string> com;      // COM1..COM4
    std::vector<std::string> beyond; // the ports without a COM number, in order
    std::vector<std::string> leftOut; // the ports left out, in order
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class PortRule : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PortRule, ComNumbersAndTheFullList)
{
    const LayoutCase &c = GetParam();
    // The rule works on the layout value alone, so these rows give the same result whatever ports
    // the test machine has.
    const PortAssignment a = assignPorts(c.layout);
    // A number with no port must give an empty string, so the empty entries of the row are checked
    // as well.
    for (unsigned n : comNumbers())
        EXPECT_EQ(a.deviceFor(n), c.com[n]) << "COM" << n;
    // The full list: COM1..COM4 in their order, then the others.
    std::vector<std::string> listed;
    std::vector<std::string> beyond;
    // A com of 0 marks a port without a number. Since beyond fills up at the first such port, a
    // numbered port met later fails the check that beyond is empty.
    for (const FoundPort &p : a.ports) {
        if (p.com != 0) {
            EXPECT_EQ(p.device, c.com[p.com]);
            EXPECT_TRUE(beyond.empty()) << p.device << " listed after a port without a number";
            listed.push_back(p.device);
        } else {
            beyond.push_back(p.device);
        }
    }
    EXPECT_EQ(beyond, c.beyond);
    std::vector<std::string> leftOut;
    for (const LeftOutPort &p : a.leftOut)
        leftOut.push_back(p.device);
    EXPECT_EQ(leftOut, c.leftOut);
    // The reverse of the loop above: a device that deviceFor() names must also be in the full
    // list. A port missing from a.ports would otherwise go unnoticed.
    for (unsigned n : comNumbers()) {
        if (!c.com[n].empty()) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), c.com[n]), listed.end()) << "COM" << n;
        }
    }
}

// Links take numbers first, then USB and ACM nodes, other drivers, and ttyS last. In the row with
// more than four, three links take COM1 to COM3 and ttyACM0 takes COM4; the rest go by path, so
// ttyS0 and ttyS1 precede ttyUSB3. Where COM4 is pinned to /dev/ttyUSB1, the link to that node
// drops out and ttyS0 moves up to COM2. A hold on /dev/ttyUSB0 leaves out the link leading there,
// listed under the link's path.
const LayoutCase kLayouts[] = {
    {"by-id links only, sorted by name, their nodes not again",
     {Links{link("usb-Zed_2-if00-port0", "/dev/ttyUSB0"), link("usb-Acme_1-if00-port0", "/dev/ttyUSB1")},
      Nodes{node("ttyUSB0"), node("ttyUSB1")}, Pins{}},
     {"", kById + "usb-Acme_1-if00-port0", kById + "usb-Zed_2-if00-port0", "", ""},
     {},
     {}},
    {"ttyS with and without a UART, in number order",
     {Links{}, Nodes{node("ttyS10", true), node("ttyS1"), node("ttyS2", true), node("ttyS0", true)}, Pins{}},
     {"", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", ""},
     {},
     {}},
    {"ACM without a link after the adapters, before ttyS",
     {Links{link("usb-Acme_1-if00-port0", "/dev/ttyUSB0")},
      Nodes{node("ttyS0", true), node("ttyUSB0"), node("ttyACM0"), node("tty0", false, false),
            node("ttyprintk", false, false)},
      Pins{}},
     {"", kById + "usb-Acme_1-if00-port0", "/dev/ttyACM0", "/dev/ttyS0", ""},
     {},
     {}},
    {"more than four: the rest listed by device path",
     {Links{link("usb-C-if00-port0", "/dev/ttyUSB2"), link("usb-A-if00-port0", "/dev/ttyUSB0"),
            link("usb-B-if00-port0", "/dev/ttyUSB1")},
      Nodes{node("ttyUSB0"), node("ttyUSB1"), node("ttyUSB2"), node("ttyUSB3"), node("ttyACM0"),
            node("ttyS1", true), node("ttyS0", true)},
      Pins{}},
     {"", kById + "usb-A-if00-port0", kById + "usb-B-if00-port0", kById + "usb-C-if00-port0", "/dev/ttyACM0"},
     {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB3"},
     {}},
    {"a pinned number keeps its device; the found fill the rest",
     {Links{link("usb-A-if00-port0", "/dev/ttyUSB0"), link("usb-B-if00-port0", "/dev/ttyUSB1")},
      Nodes{node("ttyUSB0"), node("ttyUSB1")}, Pins{{2, {"/dev/pts/7", "/dev/pts/7"}}}},
     {"", kById + "usb-A-if00-port0", "/dev/pts/7", kById + "usb-B-if00-port0", ""},
     {},
     {}},
    {"a pin naming a port found does not give it a second number",
     {Links{link("usb-A-if00-port0", "/dev/ttyUSB0"), link("usb-B-if00-port0", "/dev/ttyUSB1")},
      Nodes{node("ttyUSB0"), node("ttyUSB1"), node("ttyS0", true)}, Pins{{4, {"/dev/ttyUSB1", "/dev/ttyUSB1"}}}},
     {"", kById + "usb-A-if00-port0", "/dev/ttyS0", "", "/dev/ttyUSB1"},
     {},
     {}},
    {"a broken link keeps its place, so its row can say so",
     {Links{link("usb-B-if00-port0", "/dev/ttyUSB0"), link("usb-A-if00-port0", "")},
      Nodes{node("ttyUSB0")}, Pins{}},
     {"", kById + "usb-A-if00-port0", kById + "usb-B-if00-port0", "", ""},
     {},
     {}},
    {"nothing at all", {Links{}, Nodes{node("ttyS0"), node("ttyS1")}, Pins{}}, {"", "", "", "", ""}, {}, {}},
    {"other drivers after the USB adapters, before ttyS; no device behind it, no port",
     {Links{},
      Nodes{node("ttyS0", true), node("ttymxc1"), node("ttyXRUSB0"), node("ttyAMA0"), node("ttyUSB0"),
            node("ttyAMA2", false, false)},
      Pins{}},
     {"", "/dev/ttyUSB0", "/dev/ttyAMA0", "/dev/ttyXRUSB0", "/dev/ttymxc1"},
     {"/dev/ttyS0"},
     {}},
    {"the console and a port another process holds are left out",
     claimed({Links{link("usb-A-if00-port0", "/dev/ttyUSB0")},
              Nodes{node("ttyS0", true), node("ttyS1", true), node("ttyUSB0"), node("ttyUSB1")}, Pins{}},
             {"/dev/ttyS0"}, {"/dev/ttyUSB0"}),
     {"", "/dev/ttyUSB1", "/dev/ttyS1", "", ""},
     {},
     {"/dev/serial/by-id/usb-A-if00-port0", "/dev/ttyS0"}},
    {"a pin takes the console all the same",
     claimed({Links{}, Nodes{node("ttyS0", true), node("ttyUSB0")}, Pins{{3, {"/dev/ttyS0", "/dev/ttyS0"}}}},
             {"/dev/ttyS0"}, {}),
     {"", "/dev/ttyUSB0", "", "/dev/ttyS0", ""},
     {},
     {}},
};

// Without a name generator the rows are numbered from 0 in the test names; PrintTo supplies the
// sentence that tells them apart.
INSTANTIATE_TEST_SUITE_P(Table, PortRule, ::testing::ValuesIn(kLayouts));

// The environment's pins, put back as they were.
class ClearedPins {
public:
    // PortFinder::find() takes pins from the environment, so one set in the developer's shell
    // would shift the expected numbers.
    ClearedPins()
    {
        for (unsigned n : comNumbers()) {
            const std::string name = comPortVariable(n);
            // The value is copied before unsetenv, which may invalidate the pointer from getenv. A
            // variable that was not set leaves no entry, which keeps it distinct from one set to
            // an empty string.
            if (const char *v = std::getenv(name.c_str()))
                saved_[n] = v;
            ::unsetenv(name.c_str());
        }
    }
    ~ClearedPins()
    {
        for (unsigned n : comNumbers()) {
            // The test sets the COM1 pin itself, so a variable without a saved value has to be
            // removed again, not just left alone. As a destructor this also runs when an ASSERT
            // ends the test early.
            if (saved_.count(n))
                ::setenv(comPortVariable(n).c_str(), saved_[n].c_str(), 1);
            else
                ::unsetenv(comPortVariable(n).c_str());
        }
    }

private:
    std::map<unsigned, std::string> saved_;
};

// Creates the parent folders as needed. A failing ASSERT returns from this helper alone; the
// calling test carries on. The file is closed, and its bytes flushed, when f goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(PortReader, ReadsTheFoldersItIsGiven)
{
    // Has to be in place before the first find(), and outlives the setenv further down.
    ClearedPins pins;
    QTemporaryDir root;
    const QString r = root.path();
    // Plain files stand in for the device nodes. "console" gets no entry under sys/class/tty and
    // must not show up among the ports.
    for (const char *name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM3", "console"})
        writeFile(r + "/dev/" + name, {});
    writeFile(r + "/sys/class/tty/ttyS0/type", "4\n"); // a 16550A
    writeFile(r + "/sys/class/tty/ttyS1/type", "0\n"); // no UART behind the node
    // The device folder is what marks a tty as having hardware. ttyS1 gets one too, so its type of
    // 0 is the sole reason it is missing from the result.
    for (const char *name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM3"})
        QDir().mkpath(r + "/sys/class/tty/" + name + "/device");
    QDir().mkpath(r + "/dev/serial/by-id");
    // udev's links are relative to their folder.
    ASSERT_EQ(::symlink("../../ttyUSB0", (r + "/dev/serial/by-id/usb-Acme_X_1-if00-port0").toLocal8Bit()), 0);
    // ttyUSB9 is not created, so this link dangles; it is still expected to hold COM2, with an
    // empty target.
    ASSERT_EQ(::symlink("../../ttyUSB9", (r + "/dev/serial/by-id/usb-Acme_X_2-if00-port0").toLocal8Bit()), 0);
    const std::string dev = r.toStdString() + "/dev";
    const PortFinder finder(DeviceFolders{dev, dev + "/serial/by-id", r.toStdString() + "/sys/class/tty"});

    const PortAssignment a = finder.find();

    EXPECT_EQ(a.deviceFor(1), dev + "/serial/by-id/usb-Acme_X_1-if00-port0");
    EXPECT_EQ(a.deviceFor(2), dev + "/serial/by-id/usb-Acme_X_2-if00-port0"); // leads nowhere
    EXPECT_EQ(a.deviceFor(3), dev + "/ttyACM3");
    EXPECT_EQ(a.deviceFor(4), dev + "/ttyS0");
    // Two links, ttyACM3 and ttyS0. ttyUSB0 is not counted again because the first link already
    // leads to it.
    ASSERT_EQ(a.ports.size(), 4u);
    EXPECT_EQ(a.ports[0].byIdName, "usb-Acme_X_1-if00-port0");
    // The temporary folder may itself lie behind a symbolic link, so the expected path is resolved
    // before comparing.
    EXPECT_EQ(a.ports[0].target, QFileInfo(r + "/dev/ttyUSB0").canonicalFilePath().toStdString());
    EXPECT_EQ(a.ports[1].target, "");

    // A pin takes its number; a missing folder holds nothing.
    ::setenv(comPortVariable(1).c_str(), "/dev/pts/42", 1);
    // The same finder sees the new pin, so the environment is read at each find() and not at
    // construction.
    const PortAssignment pinned = finder.find();
    EXPECT_EQ(pinned.deviceFor(1), "/dev/pts/42");
    EXPECT_EQ(pinned.deviceFor(2), dev + "/serial/by-id/usb-Acme_X_1-if00-port0");
    // The pinned device joins the four found ones. They move down a number, the first link from
    // COM1 to COM2, and the last of them is left without one.
    EXPECT_EQ(pinned.ports.size(), 5u);
    // The pin is still set here, so COM1 keeps its device even with no folders to read, while COM2
    // has nothing to fill it.
    const PortAssignment none = PortFinder(DeviceFolders{"/nonexistent/dev", "/nonexistent/by-id", "/nonexistent/sys"}).find();
    EXPECT_EQ(none.deviceFor(1), "/dev/pts/42");
    EXPECT_EQ(none.deviceFor(2), "");
}

} // namespace

} // namespace test_port_finder
