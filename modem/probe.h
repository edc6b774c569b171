#pragma once
// Detection of a modem of the family on one of the ports COM1..COM4.
#include "dialogue_report.h"
#include "port_explanation.h"
#include "discovery_state.h"
#include "serial_line.h"

namespace vf {

// What one probe found on its port.
enum class ProbeOutcome {
    CannotOpen,      // the port could not be opened (the report explains why)
    LineFailed,      // the port opened, then failed or went away during the dialogue
    NoAnswer,        // nothing answered "AT"
    NotOfTheFamily,  // a device answered "OK" but not the identification
    ModemFound,      // a modem of the family in command mode
    RestartedFromBootLoader, // sat in its boot loader; its code started on request
    CodeCorrupt,     // sits in its boot loader because its code is corrupt
    BootLoaderSilent,        // sat in its boot loader and did not answer the restart
};

// Probes COMn with the AT dialogue: fills row n, the port's flags and
// modemsFound, and reports an identified modem (its box is checked). Errors
// inside the dialogue (as a rule a failed open) are trapped: the row reads
// "No modem found!" and nothing is logged, except for a device that went
// away, which the log names (portLostEvent) and which ends the probe at once. setPortNumber is outside the
// guard: its error reaches the caller. The line is left as the dialogue
// left it (open after a successful open): the caller hands control on and
// then closes it, so that an error of the close comes after the hand-over.
ProbeOutcome probePort(uint16_t n, SerialLine &line, DiscoveryState &state, DialogueReport &report);

} // namespace vf
