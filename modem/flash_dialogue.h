#pragma once
// The four exchanges of a flash run with the modem on the selected port.
#include "dialogue_report.h"
#include "serial_line.h"
#include "discovery_state.h"

namespace vf {

// Opens the line on SelectedPort and brings the modem into its boot loader.
// True: the boot loader is there and the line stays open.
bool EnterFlashMode(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// Announces the file. True: the boot loader waits for it, the line stays open.
bool StartProgramming(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// After the upload: reads the verdict, then restarts the modem code.
void AwaitFlashVerdict(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// Tells the boot loader to start the modem code. True when it starts.
bool RestartModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report);

} // namespace vf
