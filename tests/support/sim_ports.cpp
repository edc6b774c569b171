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
        if (const char *v = std::getenv(name.c_str()))
            savedPins_[name] = v;
        ::unsetenv(name.c_str());
    }
    QDir(root_.path()).mkpath(QStringLiteral("dev/serial/by-id"));
    QDir(root_.path()).mkpath(QStringLiteral("sys/class/tty"));
}

SerialFolders::~SerialFolders()
{
    for (unsigned n : comNumbers())
        ::unsetenv(comPortVariable(n).c_str());
    for (const auto &[name, value] : savedPins_)
        ::setenv(name.c_str(), value.c_str(), 1);
}

std::string SerialFolders::addLink(const std::string &name, const std::string &target)
{
    const std::string link = folders().byId + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return std::string();
    return link;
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
