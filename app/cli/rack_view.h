#pragma once
// What a rack run shows of its ports, as pure functions of what each port's
// run has said so far: the live line per modem, the plain line, the summary
// table, the count line, and the one exit status of the whole rack.
#include "app/control/exit_codes.h"
#include "app/control/flash_run_outcome.h"
#include "app/control/run_result.h"

#include <QJsonObject>

#include <optional>
#include <string>
#include <vector>

namespace vf::cli {

// One port of the rack, as its run's JSON lines have told it.
struct RackPortView {
    enum class Stage {
        Probing,   // started; the probe is under way
        FlashMode, // the boot loader has the modem; the file may be on its way
        Sending,   // the upload's progress is coming
        Verdict,   // the upload has ended; the boot loader's verdict is awaited
        Restarted, // the restart started the modem's code
        Verifying, // restarted, and probed again (--verify)
        Done,      // the run's result came, or its process ended without one
    };
    std::string name;   // COMn, or the by-id name of the port
    std::string device; // the device opened
    Stage stage = Stage::Probing;
    Stage endedIn = Stage::Probing; // the last stage before Done
    bool fileAnnounced = false;     // the boot loader took the file's announcement: the upload began
    // What the modem was in at the last stage the run told, had the run
    // ended there; nothing until it told one.
    std::optional<ModemState> modemAtStage;
    int percent = 0;
    long long cps = 0;
    long long remainingS = 0;
    std::optional<ExitCode> exitCode; // the run's status, once it ended
    bool verified = false;           // with --verify: the modem came back
    std::string identificationBefore; // empty: not known
    std::string identificationAfter;
    double seconds = 0;
    bool interrupted = false;
    // What the run left the modem in: its result's word, or for a run that
    // ended without one, what the last stage it reported leaves it in.
    std::optional<ModemState> modem;
    bool endedWithoutResult = false;
    bool killed = false; // ended by a signal of its own (kill -9), without a result
    bool heard = false;  // the run said anything but an error: it started
    std::string lastError; // the run's last error message, if any
    // Whether its flash record's line was written; nothing when none was due.
    std::optional<bool> recorded;
};

// What one port's run came to, as the rack's status ranks it.
struct RackOutcome {
    RackOutcome(ExitCode code, std::optional<ModemState> modem = std::nullopt) : code(code), modem(modem) {}
    ExitCode code;
    std::optional<ModemState> modem;
};
RackOutcome outcomeOf(const RackPortView &view);
std::vector<RackOutcome> outcomesOf(const std::vector<RackPortView> &views);

// Takes one JSON object of a port's run (an "event" of "stage", "progress",
// "error" or "result", as the single-port run prints them; its "log" lines
// are only shown, never read). Returns whether what the view shows changed.
bool applyRunObject(RackPortView &view, const QJsonObject &object);
// The run's process ended: with the status `code` when it ended normally,
// without a result object (crashed, or killed) when `crashed`.
void applyRunEnd(RackPortView &view, int code, bool crashed);

// The rank of a port's outcome in the order the rack's status is chosen
// by: higher is more serious. 0 (flashed) and 4 (no modem of the family)
// are the lowest. A refused flash mode that left the modem in its boot
// loader or nobody knows where ranks above a flash whose code did not
// start, not with the modems left untouched.
int rackSeverity(const RackOutcome &outcome);
// The whole rack's status: `signal` (128 + it) when the run was
// interrupted; else 4 when no port held a modem of the family (or there
// were no ports); else the status of the most serious outcome among the
// ports, 0 only when every modem found was flashed.
ExitCode rackExitCode(const std::vector<RackOutcome> &outcomes, int signal);

// A station's status at its end: 128 + `signal` only when the signal cut a
// run short (`cutShort`); else the status of the most serious outcome as the
// rack ranks them, 0 when every modem of the family seen was flashed (also
// when none was seen: no port held one, which is no failure of a station).
ExitCode stationExitCode(const std::vector<RackOutcome> &outcomes, int signal, bool cutShort);

// "7 flashed, 1 failed, 2 not this family" (parts that are 0 left out,
// "interrupted" when some runs were cut short by a signal).
std::string rackCountLine(const std::vector<RackPortView> &ports);

// A device path as short as a live line needs it: /dev/ttyUSB0 -> ttyUSB0,
// /dev/pts/7 -> pts/7, a by-id link -> its name without "usb-" and the
// "-ifNN-portN" at its end.
std::string shortDevice(const std::string &path);

// What a port's state is in a word or a few ("sending", "flashed").
std::string stageText(const RackPortView &view);
// The result of a port's run ("flashed", "flashed, verified", or what its
// status means), and what the modem was left in when that needs seeing to
// ("killed during the upload: left in its boot loader with part of the
// firmware").
std::string resultText(const RackPortView &view);
// The same in JSON's word, as the port's run wrote it into the flash record
// (runResult): "flashed_verified", "flash_mode_refused", ...
RunResult runResultOf(const RackPortView &view);

// The live line of one port on a terminal, at most `width` characters; the
// port and device columns padded to the widths given.
std::string rackLiveLine(const RackPortView &view, size_t nameWidth, size_t deviceWidth, int width);
// The plain line of one port, for a log: "COM1: sending 45%, 11404 CPS, 0:13 left".
std::string rackPlainLine(const RackPortView &view);
// The table at the end: a header and one line per port (port, device,
// identification before -> after, result, seconds).
std::vector<std::string> rackSummaryTable(const std::vector<RackPortView> &ports);

// The summary object of --json.
QJsonObject rackSummaryObject(const std::vector<RackPortView> &ports, ExitCode exitCode, double seconds, int signal);

} // namespace vf::cli
