#pragma once
// What the modem dialogue writes to the window: the event log, the port rows
// and boxes, and the hand-over to the sequencer at the end of a probe.
#include <QString>

#include <cstdint>

namespace vf {

class ModemUi {
public:
    virtual ~ModemUi() = default;
    virtual void AppendEvent(const QString &line) = 0;
    // Row n (Edit1..Edit4) of the port table.
    virtual void setPortRow(int port, const QString &text) = 0;
    // Checks box n; its click handler runs (the port selection rule).
    virtual void checkPortBox(int port) = 0;
    // Explains a port to the user (tooltip of its row); never logged.
    virtual void explainPort(int port, const QString &explanation) { (void)port; (void)explanation; }
    // RunState := next and start the sequencer's timer.
    virtual void handBack(uint16_t nextState) = 0;
};

} // namespace vf
