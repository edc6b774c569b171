#pragma once
// Detection of a modem of the family on one of the ports COM1..COM4.
#include "modem_ui.h"
#include "serial_line.h"
#include "shared_state.h"

namespace vf {

// Probes COMn with the AT dialogue, fills row n, the port's flags and
// ModemsFound, checks box n for an identified modem, then hands control back
// to the sequencer (RunState := n + 1, timer started) and closes the line.
// Errors inside the dialogue (as a rule a failed open) are trapped: the row
// reads "No modem found!" and nothing is logged. SetPortNumber and the final
// close are outside the guard: their errors reach the caller.
void ProbePort(uint16_t n, SerialLine &line, SharedState &state, ModemUi &ui);

// Plain words for why a port could not be opened, with the usual fix.
QString explainOpenFailure(const std::string &device, const OpenResult &failure);

} // namespace vf
