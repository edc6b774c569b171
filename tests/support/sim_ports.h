#pragma once
// Test helpers: simulated modems on COM ports (through $VINTRELLE_COMn, so the
// real driver opens them), and a scratch current directory.
#include "platform/port_finder.h"
#include "sim/sim_modem.h"

#include <QString>
#include <QTemporaryDir>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace vf::test {

// While alive, every COMn points at a simulated modem or at a path that does
// not exist, so no test ever touches a real serial port.
class SimPorts {
public:
    // The simulated modems' time runs `rate` times faster than the wall
    // clock: give the same rate as the program's clock (SteadyClock).
    explicit SimPorts(double rate = 1.0);
    ~SimPorts();
    SimPorts(const SimPorts &) = delete;
    SimPorts &operator=(const SimPorts &) = delete;

    sim::SimModem &add(int port, sim::Behaviour behaviour = {});
    sim::SimModem &at(int port) { return *modems_[static_cast<size_t>(port)]; }
    void setMissing(int port);
    void setDevice(int port, const std::string &path);

private:
    double rate_;
    ComTable<std::unique_ptr<sim::SimModem>> modems_;
};

// A machine's serial folders laid out in a temporary folder: /dev, its
// serial/by-id links (to simulated modems) and /sys/class/tty. While alive,
// no VINTRELLE_COMn is set, so that the ports found are all there is.
class SerialFolders {
public:
    SerialFolders();
    ~SerialFolders();
    SerialFolders(const SerialFolders &) = delete;
    SerialFolders &operator=(const SerialFolders &) = delete;

    // A link in the by-id folder named `name`, to `target`; returns its path.
    std::string addLink(const std::string &name, const std::string &target);
    // A tty the kernel lists: its node in dev/ (a link to `node` when given,
    // such as a simulated modem's pty, else an empty file) and its folder in
    // sys/class/tty/ with a device behind it when `hardware` (its driver
    // named `driver`, under a USB device with the serial number `usbSerial`
    // when given); a ttyS's type says whether a UART is there. Returns the
    // node's path.
    struct Tty {
        std::string node{};
        bool hardware = true;
        bool uart = true;
        std::string driver{};
        std::string usbSerial{};
    };
    std::string addTty(const std::string &name, const Tty &tty);
    // The kernel's consoles, as sys/class/tty/console/active names them.
    void setConsole(const std::string &names);
    // The folder the machine is laid out in ($VINTRELLE_SERIAL_ROOT).
    std::string root() const { return root_.path().toStdString(); }
    DeviceFolders folders() const;
    PortFinder finder() const { return PortFinder(folders()); }

private:
    QTemporaryDir root_;
    std::map<std::string, std::string> savedPins_;
};

// Makes a fresh temporary directory the current one; restores the old one.
class ScopedTempCwd {
public:
    ScopedTempCwd();
    ~ScopedTempCwd();
    QString path() const { return dir_.path(); }
    // Writes a file of `bytes` into the directory; returns its path.
    QString write(const QString &name, const QByteArray &bytes) const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

sim::Behaviour behaviourOf(sim::Kind kind);

} // namespace vf::test
