#include "sim_ports.h"

#include "platform/com_ports.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

namespace vf::test {

SimPorts::SimPorts(double rate) : rate_(rate)
{
    for (int n = 1; n <= 4; ++n)
        setMissing(n);
    // The program started by a test looks for ports in a folder that holds
    // none, never in the machine's /dev.
    ::setenv("VINTRELLE_SERIAL_ROOT", "/nonexistent/vintrelle-test-root", 1);
}

SimPorts::~SimPorts()
{
    for (int n = 1; n <= 4; ++n)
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
