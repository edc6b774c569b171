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
    Refused,    // "ERROR" after "ATGBOOT5": the modem stays in command mode; the line is closed
    NoReply,    // nothing within the limit (or the wait was ended): where the modem
                // is, nobody knows; the line is closed
    PortLost,   // the device went away during the dialogue; the line is closed
};

// What announcing the file ("AT{A}") met. The boot loader has the modem
// whatever it answered: unless the port is gone, the line stays open so
// that the caller can restart it (startModemCode).
enum class AnnounceReply {
    ProgHex,  // "Prog HEX": the boot loader waits for the file; the line stays open
    Refused,  // "ERROR"; the line stays open, the boot loader in charge
    NoReply,  // nothing within the limit; the line stays open
    PortLost, // the device went away; the line is closed
};

// The boot loader's verdict on the file it received.
enum class VerdictReply {
    Successful,    // "Program was successful"
    NotSuccessful, // "No RX data timeout"
    None,          // nothing within 10 seconds
    PortLost,      // the device went away while the verdict was awaited
};

// What the restart ("ATGM") after the verdict met. Only StartingModemCode
// means the modem runs its code; every other reply leaves it in its boot
// loader or in the code it had.
enum class RestartReply {
    StartingModemCode,  // "Starting Modem Code"
    StillInCommandMode, // "OK": the boot loader never had the modem
    Corrupt,            // "Corrupt": the code does not start
    NoReply,            // nothing within the limit
    PortLost,           // the device went away; no restart reached the modem
};

// The replies of the verdict wait and of the restart after it.
struct VerdictReplies {
    VerdictReply verdict = VerdictReply::None;
    RestartReply restart = RestartReply::NoReply;
};

// The event line that says the port's device went away ("COM2 port lost.
// Check the adapter and its cable!"): an unplugged adapter, named as such.
QString portLostEvent(const DialogueReport &report, uint16_t port);

// Opens the line on selectedPort and brings the modem into its boot loader.
// FlashModeResult::BootLoader: the boot loader is there and the line stays
// open; anything else tells why it failed.
FlashModeResult bringIntoBootLoader(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// Announces the file. AnnounceReply::ProgHex: the boot loader waits for it;
// Refused and NoReply: it does not, and the modem is left to the caller,
// the line open, to be restarted; PortLost: the line is closed.
AnnounceReply announceFirmware(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// After the upload: reads the verdict, then restarts the modem code. A port
// lost during the verdict wait ends the exchange there: no restart is tried.
VerdictReplies awaitFlashVerdict(SerialLine &line, DiscoveryState &state, DialogueReport &report);
// Tells the boot loader to start the modem code; the reply tells whether it
// started.
RestartReply startModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report);

} // namespace vf
