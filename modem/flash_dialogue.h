#pragma once
// The four exchanges of a flash run with the modem on the selected port.
#include "dialogue_report.h"
#include "serial_line.h"
#include "discovery_state.h"

namespace vf {

// What bringing the modem into its boot loader met; a front end that reports
// outcomes (the terminal's exit codes) tells the failures apart.
enum class FlashModeResult {
    BootLoader, // the boot loader is there; the line stays open
    LineFailed, // the port could not be opened, or failed during the dialogue
    Refused,    // "ERROR" or silence after "ATGBOOT5"; the line is closed
};

// The replies of the verdict wait and of the restart after it, each by its
// number in its reply list; 0 when none came within the limit.
struct VerdictReplies {
    int verdict = 0; // 1 "Program was successful", 2 "No RX data timeout"
    int restart = 0; // 1 "OK", 2 "Starting", 3 "Corrupt"
};

// Opens the line on SelectedPort and brings the modem into its boot loader.
// True: the boot loader is there and the line stays open.
bool EnterFlashMode(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// The same exchange, telling why it failed.
FlashModeResult bringIntoBootLoader(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// Announces the file. True: the boot loader waits for it, the line stays open.
bool StartProgramming(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// After the upload: reads the verdict, then restarts the modem code.
VerdictReplies AwaitFlashVerdict(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// Tells the boot loader to start the modem code. True when it starts.
bool RestartModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// The same exchange, returning the reply's number (see VerdictReplies).
int startModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report);

} // namespace vf
