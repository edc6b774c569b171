#pragma once
// The command line of the terminal face: what the arguments ask for, read
// without touching anything (no file, no port). Only the shape is checked
// here; the firmware file itself is looked at by firmware_argument.h.
#include "platform/com_table.h"

#include <optional>
#include <string>
#include <vector>

namespace vf::cli {

enum class Command {
    Help,    // --help
    Version, // --version
    List,    // --list: what is on COM1..COM4
    Ports,   // --ports (--list --no-probe): the ports found, none opened
    Flash,   // --port N / --device PATH with --file F
    Rack,    // --all, or several --device PATH, with --file F: a run per port
    Station, // --watch with --file F: a run per port plugged in, until a close signal
    History, // --history: the flash record as a table, CSV or its lines
};

// How much the terminal says while it runs.
enum class Verbosity {
    Quiet,   // -q: only the result line and errors
    Normal,
    Verbose, // -v: also what goes over the line, sent and received, on stderr
};

struct Options {
    Command command = Command::Help;
    int port = 0;           // 1..4; 0 when not given
    std::string device;     // --device: the serial device the port stands for
    // Rack: --all (every port found), else the devices named, in order.
    bool all = false;
    bool watch = false;  // --watch: a station
    std::vector<std::string> devices;
    std::string speed = std::to_string(kDefaultPortSpeed);
    std::string file;       // the firmware file, as typed (bytes)
    bool json = false;
    bool force = false;     // send a firmware file that fails its check
    bool verify = false;    // probe the modem again after its restart
    // --sha256: the SHA-256 the firmware file must have (64 hex digits,
    // lower case); empty: any. A rack passes the one it checked on to each
    // port's run, so that the run sends those very bytes or nothing.
    std::string sha256;
    // --name: what the event lines call the port instead of "COMn" (a
    // rack's port beyond COM4); empty: "COMn".
    std::string portName;
    Verbosity verbosity = Verbosity::Normal;
    // The flash record: --record FILE instead of the usual place, or
    // --no-record for none (record_place.h).
    std::optional<std::string> record;
    bool noRecord = false;
    // --history: the last N records only (0: all), as CSV.
    int last = 0;
    bool csv = false;
};

struct ParsedArguments {
    Options options;
    // Empty, or the one problem found, in a few words ("unknown option
    // '--foo'"); nothing has been opened.
    std::string problem;
};

// `args` are the arguments after the program's name, as bytes. Besides the
// long options, the short forms serial tools have taught their users: -p
// port, -b speed (--baud is another name for --speed), -f file, -l list, -V
// version, -h help, -q quiet, -v verbose; a short option's value may follow
// it directly (-p1), flags may share one dash (-qv), and "--" ends the
// options. -p/--port takes a COM number 1 to 4 or a device path.
ParsedArguments parseArguments(const std::vector<std::string> &args);

// Whether the arguments ask for JSON, read before they are parsed: a run
// refused for its arguments still answers in the form asked for.
bool asksForJson(const std::vector<std::string> &args);

// The text of --help (exit codes included) and of --version.
std::string usageText();
std::string versionText();
// The line that follows every argument problem.
std::string usageHint();

} // namespace vf::cli
