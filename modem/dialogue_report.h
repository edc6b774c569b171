#pragma once
// What the modem dialogue reports as it goes: lines for the event log, the
// text of a port's row, a modem identified, and plain words about a port for
// whoever shows it. The dialogue decides nothing about what comes next.
#include <QString>

namespace vf {

class DialogueReport {
public:
    virtual ~DialogueReport() = default;
    virtual void appendEvent(const QString &line) = 0;
    // Row n of the port table.
    virtual void setPortRow(int port, const QString &text) = 0;
    // A modem of the family was identified on port n: its box is checked,
    // which runs the port selection rule.
    virtual void portIdentified(int port) = 0;
    // Explains a port to the user (the row's tooltip); never logged. Empty:
    // nothing to explain beyond the device it stands for.
    virtual void explainPort(int port, const QString &explanation) { (void)port; (void)explanation; }
    // What the modem on port n called itself when asked who it is (its
    // reply line to the identification command); empty: nothing known.
    virtual void identifyPort(int port, const QString &identification) { (void)port; (void)identification; }
    // How the event lines name port n: "COM" and its number, unless the
    // front end gave the port a name of its own (a rack's port that has no
    // COM number stands in for COM1 under its own name).
    virtual QString portName(int port) const { return QStringLiteral("COM") + QString::number(port); }
};

} // namespace vf
