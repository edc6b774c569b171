/*
 * Steers the search for serial ports through environment variables and a made-up folder tree.
 * SimPorts points the COM variables at simulated modems or at paths that do not exist, and leaves
 * them unset at its end. SerialFolders clears the same variables, lays out dev and sys trees in a
 * temporary folder for a port finder, and later puts back the values it saved. Variables and the
 * current directory belong to the whole process, so these helpers must outlive the code that
 * relies on them.
 */
#include "sim_ports.h"

#include "platform/com_ports.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vf::test {

SimPorts::SimPorts(double rate) : rate_(rate)
{
    for (int n : comNumbers())
        setMissing(n);
    // The program started by a test looks for ports in a folder that holds
    // none, never in the machine's /dev.
    ::setenv("VINTRELLE_SERIAL_ROOT", "/nonexistent/vintrelle-test-root", 1);
}

SimPorts::~SimPorts()
{
    for (int n : comNumbers())
        ::unsetenv(comPortVariable(static_cast<unsigned>(n)).c_str());
    ::unsetenv("VINTRELLE_SERIAL_ROOT");
}

sim::SimModem &SimPorts::add(int port, sim::Behaviour behaviour)
{
    // The slot's earlier modem is destroyed here, so a reference from a previous add() for the
    // same port must not be used again.
    auto &slot = modems_[static_cast<size_t>(port)];
    slot = std::make_unique<sim::SimModem>(behaviour, rate_);
    setDevice(port, slot->slavePath());
    return *slot;
}

void SimPorts::setMissing(int port)
{
    setDevice(port, "/nonexistent/vintrelle-test-com" + std::to_string(port));
}

void SimPorts::setDevice(int port, const std::string &path)
{
    ::setenv(comPortVariable(static_cast<unsigned>(port)).c_str(), path.c_str(), 1);
}

SerialFolders::SerialFolders()
{
    for (unsigned n : comNumbers()) {
        const std::string name = comPortVariable(n);
        // A null result means unset, so a variable set to empty text is still saved. The value is
        // copied before unsetenv() can invalidate the pointer.
        if (const char *v = std::getenv(name.c_str()))
            savedPins_[name] = v;
        ::unsetenv(name.c_str());
    }
    QDir(root_.path()).mkpath(QStringLiteral("dev/serial/by-id"));
    QDir(root_.path()).mkpath(QStringLiteral("sys/class/tty"));
}

SerialFolders::~SerialFolders()
{
    // Clearing all of them first also drops variables set during this object's life that had no
    // saved value.
    for (unsigned n : comNumbers())
        ::unsetenv(comPortVariable(n).c_str());
    for (const auto &[name, value] : savedPins_)
        ::setenv(name.c_str(), value.c_str(), 1);
}

std::string SerialFolders::addLink(const std::string &name, const std::string &target)
{
    // symlink() fails on an existing name, so the old link goes first and a repeated name is
    // pointed at the new target.
    const std::string link = folders().byId + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return std::string();
    return link;
}

std::string SerialFolders::addTty(const std::string &name, const Tty &tty)
{
    const QString root = root_.path();
    const std::string node = root.toStdString() + "/dev/" + name;
    ::unlink(node.c_str());
    if (tty.node.empty()) {
        QFile file(QString::fromStdString(node));
        if (!file.open(QIODevice::WriteOnly))
            return std::string();
    } else if (::symlink(tty.node.c_str(), node.c_str()) != 0) {
        return std::string();
    }
    const QString sys = root + "/sys/class/tty/" + QString::fromStdString(name);
    QDir().mkpath(sys);
    if (tty.hardware) {
        // As sysfs has it: the class entry's device link leads to the device
        // (a USB serial port sits below the adapter's interface and the USB
        // device, whose serial number is a file), and its driver link to the
        // driver.
        const QString device = tty.usbSerial.empty()
            ? root + "/sys/devices/platform/" + QString::fromStdString(name)
            : root + "/sys/devices/usb1/" + QString::fromStdString(tty.usbSerial) + "/1-1:1.0/"
                + QString::fromStdString(name);
        QDir().mkpath(device);
        // With name ttyUSB0 and usbSerial A1, device ends in usb1/A1/1-1:1.0/ttyUSB0, so the files
        // written to usb1/A1 lie two folders above it.
        if (!tty.usbSerial.empty()) {
            const QString usb = root + "/sys/devices/usb1/" + QString::fromStdString(tty.usbSerial);
            QFile vendor(usb + "/idVendor");
            if (vendor.open(QIODevice::WriteOnly))
                vendor.write("0403\n");
            QFile serial(usb + "/serial");
            if (serial.open(QIODevice::WriteOnly))
                serial.write(QByteArray::fromStdString(tty.usbSerial + "\n"));
        }
        if (!tty.driver.empty()) {
            const QString driver = root + "/sys/bus/drivers/" + QString::fromStdString(tty.driver);
            QDir().mkpath(driver);
            QFile::link(driver, device + "/driver");
        }
        QFile::link(device, sys + "/device");
    }
    // A prefix test: ttyS0 gets a type file, ttyUSB0 and ttyACM0 do not.
    if (name.rfind("ttyS", 0) == 0) {
        QFile type(sys + "/type");
        if (type.open(QIODevice::WriteOnly))
            type.write(tty.uart ? "4\n" : "0\n");
    }
    return node;
}

void SerialFolders::setConsole(const std::string &names)
{
    const QString folder = root_.path() + "/sys/class/tty/console";
    QDir().mkpath(folder);
    // Opening for writing truncates, so each call replaces the names given before.
    QFile active(folder + "/active");
    if (active.open(QIODevice::WriteOnly))
        active.write(QByteArray::fromStdString(names + "\n"));
}

DeviceFolders SerialFolders::folders() const
{
    const std::string root = root_.path().toStdString();
    return DeviceFolders{root + "/dev", root + "/dev/serial/by-id", root + "/sys/class/tty"};
}

ScopedTempCwd::ScopedTempCwd() : previous_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
}

ScopedTempCwd::~ScopedTempCwd()
{
    // Runs before dir_ is destroyed, so the process has left the folder when it is removed.
    QDir::setCurrent(previous_);
}

QString ScopedTempCwd::write(const QString &name, const QByteArray &bytes) const
{
    const QString path = QDir(dir_.path()).filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

sim::Behaviour behaviourOf(sim::Kind kind)
{
    sim::Behaviour b;
    b.kind = kind;
    return b;
}

} // namespace vf::test
