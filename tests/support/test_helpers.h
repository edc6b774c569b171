#pragma once
// Small helpers several test files share.
#include "modem/serial_line.h"
#include "support/test_program.h"
#include "sim/sim_modem.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <ostream>
#include <random>
#include <string>

// Readable failures: QString as text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace vf::test {

// `size` random bytes from `seed`: every byte value, CR, LF and Ctrl-Z included.
inline QByteArray randomFirmware(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray bytes(size, '\0');
    for (auto &b : bytes)
        b = static_cast<char>(rng() & 0xFF);
    return bytes;
}

// Nothing holds the port: another line can open it.
inline bool portIsFree(int port)
{
    LineRig rig;
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::Off, false);
    line.recorder().setLogging(RecordState::Off, false);
    line.setPortNumber(static_cast<uint16_t>(port));
    try {
        line.openPort();
    } catch (const std::exception &) {
        return false;
    }
    line.closePort();
    return true;
}

inline bool receivedCommand(const sim::SimModem &modem, const std::string &command)
{
    for (const std::string &c : modem.commands())
        if (c == command)
            return true;
    return false;
}

inline bool receivedCommand(const sim::ModemModel &modem, const std::string &command)
{
    for (const std::string &c : modem.commands())
        if (c == command)
            return true;
    return false;
}

// The whole content of a file, or nothing when it cannot be read.
inline std::optional<std::string> readFile(const char *name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `action` once as soon as `ready` holds. A timer does the looking, so it
// also happens inside the program's own waits and modal dialogs, where the
// test's waiting loop does not get control.
class WhenReady {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action)
        : ready_(std::move(ready)), action_(std::move(action))
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!ready_())
                return;
            timer_.stop();
            fired_.start();
            action_();
        });
        timer_.start();
    }
    bool fired() const { return fired_.isValid(); }
    qint64 sinceFired() const { return fired_.elapsed(); }

private:
    std::function<bool()> ready_;
    std::function<void()> action_;
    QTimer timer_;
    QElapsedTimer fired_;
};

} // namespace vf::test
