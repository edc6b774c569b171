#pragma once
// Test helpers: simulated modems on COM ports (through $VINTRELLE_COMn, so the
// real driver opens them), and a scratch current directory.
#include "sim/sim_modem.h"

#include <QString>
#include <QTemporaryDir>

#include <array>
#include <memory>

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
    std::array<std::unique_ptr<sim::SimModem>, 5> modems_;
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
