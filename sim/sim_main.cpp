// vintrelle-modem-sim: one or more simulated Tarrowline Vintrelle modems on
// pseudo-terminals, for demonstrations and manual tests of the flash utility.
#include "platform/com_ports.h"
#include "sim/sim_rack.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vf::sim;

// The ranges, defaults and value names here are written out by hand, while the ones that take
// effect are the number() bounds and pick() tables in parse(). A new option or a changed bound has
// to be entered in both places.
const char kHelp[] = R"(Usage: vintrelle-modem-sim [OPTIONS] [-- COMMAND [ARGS...]]

Simulates Tarrowline Vintrelle modems on pseudo-terminals. Each modem's port
(the slave side of a pty, e.g. /dev/pts/7) works like a serial port: open it
raw 8N1 and talk AT commands to it. With one modem the path is printed as
one line; with several, one line "COM<n> <path>" per modem: on stdout, or on
stderr when a COMMAND runs (its stdout stays its own). The simulator then
runs until SIGINT or SIGTERM, and prints what each modem received on stderr
when it ends.

Modems may be plugged in and pulled out while it runs (--plug, --unplug,
--plugs-from-stdin): each plug-in is announced as a line "COM<n> <path>",
a late link (--late-link) as "COM<n> linked <link>", each unplug as
"COM<n> unplugged", where the paths go. Without --by-id a COMMAND hears
only of the modems there at its start.

With "-- COMMAND [ARGS...]" it starts COMMAND with VINTRELLE_COM<n>=<path> in
its environment for every modem numbered 1 to 4, waits for it and exits with
its exit code. The utility opens $VINTRELLE_COM<n> for COM<n>, so for example
    vintrelle-modem-sim --port 1 -- ./vintrelle-flash
shows a healthy modem on COM1.

  --by-id DIR         also make a link in DIR for each modem, named as udev
                      names a USB serial adapter in /dev/serial/by-id/
                      ("usb-Tarrowline_Vintrelle_Simulator_SIM<n>-if00-port0",
                      n the modem's COM number, two digits); they are removed
                      at the end, and a modem's link when it is unplugged.
                      As udev does, DIR (and its parent, when missing) is
                      made with the first link and removed with the last.
                      A COMMAND then gets no VINTRELLE_COM<n>: the utility
                      finds the modems through the links. When DIR ends in
                      /dev/serial/by-id, the COMMAND gets
                      VINTRELLE_SERIAL_ROOT=<what comes before it>, where the
                      utility looks for ports instead of the machine's /dev:
    vintrelle-modem-sim --modem 1 --modem 2 --by-id /tmp/r/dev/serial/by-id \
        -- ./vintrelle-flash --list

Choosing the modems:
  --port N            put the modem on COM N (1-64); default 1 when a COMMAND
                      is given
  --modem N[:KIND]    add a modem on COM N (1-64), of KIND (see --kind); the
                      behaviour options after it apply to that modem, those
                      before the first --modem apply to every modem
  --modems COUNT[:KIND]
                      add a rack: modems on COM1 to COM<COUNT> (up to 64), of
                      KIND; the behaviour options after it apply to all of them

Plugging modems in and pulling them out while it runs (a rack of up to 64):
  --plug N@SECONDS    plug modem N in SECONDS after the start (decimals
                      allowed, e.g. --plug 3@2.5); a modem whose first event
                      is a plug is not there at the start. Modem N is the one
                      --modem N describes, else one with the options given
                      before the first --modem. Each plug-in is a fresh modem
                      on a new pty. May be given many times.
  --unplug N@SECONDS  pull modem N out SECONDS after the start: its pty hangs
                      up, its device and its link disappear
  --plugs-from-stdin  also take lines from standard input, as they come:
                      "plug N" and "unplug N" (a COMMAND gets /dev/null as
                      its standard input then); other lines are refused with
                      a message and change nothing

Behaviour options:
  --kind KIND         what sits on the line:
                        command     a healthy modem in command mode (default):
                                    "AT" -> OK, "ATI3" -> "Tarrowline Vintrelle
                                    33.6 v2.14" and OK, "ATGBOOT5" -> boot
                                    loader, "ATGM" and other AT commands -> OK
                        bootloader  a modem sitting in its boot loader at
                                    power-on (its code is corrupt or it was
                                    left there): every line -> "Boot>"
                        foreign     another maker's modem: answers OK, its
                                    ATI3 names "Acme 56K", refuses ATGBOOT5
                        silent      reads everything, never answers
  --gboot5 REPLY      answer to "ATGBOOT5" in command mode:
                        boot      enter the boot loader, say "Boot>" (default)
                        error     say "ERROR", stay in command mode
                        silence   say nothing, stay in command mode
  --proghex REPLY     answer to "AT{A}" in the boot loader:
                        prog      say "Prog HEX", then take every following
                                  byte as firmware (default)
                        error     say "ERROR"
                        silence   say nothing
  --verdict V         what the boot loader says when the firmware has stopped
                      coming (after --rx-idle-ms without a byte, or as soon as
                      the --expect file's size has arrived):
                        auto      "Program was successful" if the bytes are
                                  right (equal to --expect, or at least one
                                  byte without --expect), else "No RX data
                                  timeout" (default)
                        success   always "Program was successful"
                        timeout   always "No RX data timeout"
                        none      nothing
  --atgm REPLY        answer to "ATGM" in the boot loader before any firmware
                      came (the utility's probe of a modem in its loader):
                        starting  "Starting Modem Code", back to command mode
                                  (default)
                        corrupt   "Corrupt", stays in the boot loader
                        ok        "OK", back to command mode
                        silence   nothing, stays in the boot loader
  --final-atgm REPLY  answer to "ATGM" after a verdict (the restart that ends
                      a flash run); same choices as --atgm, default starting
  --speed BPS         line speed in bits per second; the modem reads like a
                      UART, BPS/10 characters per second in every mode, so
                      the sender feels the line's pace (default 115200)
  --rx-idle-ms MS     silence that ends a firmware transfer (default 1500)
  --expect FILE       the firmware the modem expects, byte for byte
  --ident TEXT        the ATI3 identification of a family modem
  --ident-after TEXT  its identification once a successful flash has been
                      restarted into ("Starting Modem Code"); default: the
                      same as before
  --after-restart WHAT
                      what the new code does after that restart:
                        runs        command mode, as --kind command (default)
                        silent      hangs: reads everything, never answers
                        bootloader  falls back into the boot loader at once;
                                    its next "ATGM" is answered as --atgm says
  --no-echo           do not echo commands in command mode
  --noise CPS         send "~" characters to the utility at CPS characters
                      per second, all the time
  --unplug-after BYTES
                      pull the modem's USB adapter out once BYTES firmware
                      bytes have come: the utility's port hangs up, its
                      device and its link disappear
  --late-link MS      with --by-id .../dev/serial/by-id: each time the modem
                      is plugged in it shows first as a bare node
                      (<root>/dev/ttyUSB<n-1>, with its
                      <root>/sys/class/tty/ttyUSB<n-1>/device entry), and its
                      by-id link (to that node) follows MS milliseconds later,
                      as while udev is at work
  -h, --help          show this text
  --version           show the version and exit
)";

// A modem as the command line describes it. The same type holds the defaults, whose port stays 0
// because slotOf() hands out only their slot for a port that nobody described.
struct ModemSetup {
    int port = 0; // 0: none given
    RackSlot slot;
};

// Upper bound for each port number taken in here, from the options as well as from standard input,
// so no number above it reaches the rack.
constexpr int kMostModems = SimRack::kMostModems;

// A plug or an unplug of the schedule.
struct PlugEvent {
    // Seconds counted from `start` in main(), which is read after the first modems are plugged in
    // and the command has been forked.
    double atS = 0;
    bool plug = true;
    int port = 0;
};

// Ends the process with 2, while failures at run time give 1. Use it only while parsing:
// std::exit() does not destroy main()'s local objects, so once the rack exists its links would not
// be taken down. Being noreturn, it lets pick() end without a return value.
[[noreturn]] void usageError(const std::string &what)
{
    std::cerr << "vintrelle-modem-sim: " << what << "\nTry --help.\n";
    std::exit(2);
}

// Looks the value up by exact, case-sensitive comparison and returns the enumerator paired with
// it. The compiler cannot deduce E from the nested braces, so callers name it, as in
// pick<Kind>(...).
template <typename E>
E pick(const std::string &option, const std::string &value,
       std::initializer_list<std::pair<const char *, E>> choices)
{
    for (const auto &[name, e] : choices)
        if (value == name)
            return e;
    usageError("unknown value '" + value + "' for " + option);
}

// Takes a whole decimal number from lo to hi, both included; anything else ends the program
// through usageError(), so callers need no check of their own.
long number(const std::string &option, const std::string &value, long lo, long hi)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    // strtol() stops at the first character it cannot use, so "12x" leaves end at the x and is
    // refused. An empty string would leave end on the terminator and pass as 0, hence the separate
    // test. errno catches a number too large for long, which strtol() would otherwise return as
    // the nearest limit.
    if (value.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        usageError("bad number '" + value + "' for " + option);
    return v;
}

// Shared by --kind and by the part after the colon in --modem and --modems; `option` only serves
// to name the right one in the error message.
Kind kindOf(const std::string &option, const std::string &value)
{
    return pick<Kind>(option, value,
                      {{"command", Kind::CommandMode},
                       {"bootloader", Kind::BootLoader},
                       {"foreign", Kind::Foreign},
                       {"silent", Kind::Silent}});
}

AtgmReply atgmOf(const std::string &option, const std::string &value)
{
    return pick<AtgmReply>(option, value,
                           {{"starting", AtgmReply::Starting},
                            {"corrupt", AtgmReply::Corrupt},
                            {"ok", AtgmReply::Ok},
                            {"silence", AtgmReply::Silence}});
}

// Reads the whole file while the options are parsed, so a later change to it has no effect on this
// run. Binary mode and the iterator pair keep the bytes as they are, zero bytes and line ends
// included.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        usageError("cannot read '" + path + "': " + std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result of parse(). main() keeps it const for the whole run, which matters because slotOf()
// returns references into it and the main loop refers to events in the schedule.
struct Options {
    std::vector<ModemSetup> modems; // those described; the ones there at the start: atStart
    ModemSetup defaults;            // a modem plugged in that none describes
    std::vector<PlugEvent> schedule; // in time order
    bool plugsFromStdin = false;
    std::vector<std::string> command;
    std::string byIdFolder;

    // Parsing refuses two modems on one port, so the first match is the only one. The rack gets
    // this same description at each plug-in of the port, including the second and later ones.
    const RackSlot &slotOf(int port) const
    {
        for (const auto &m : modems)
            if (m.port == port)
                return m.slot;
        return defaults.slot;
    }
    // Described, and not waiting for its first plug-in.
    bool atStart(int port) const
    {
        for (const auto &e : schedule)
            if (e.port == port)
                return !e.plug;
        return true;
    }
};

// "N@SECONDS" of --plug and --unplug.
PlugEvent plugEventOf(const std::string &option, const std::string &value, bool plug)
{
    const auto at = value.find('@');
    if (at == std::string::npos)
        usageError("'" + value + "' for " + option + " is not N@SECONDS");
    PlugEvent e;
    e.plug = plug;
    e.port = static_cast<int>(number(option, value.substr(0, at), 1, kMostModems));
    const std::string seconds = value.substr(at + 1);
    char *end = nullptr;
    errno = 0;
    e.atS = std::strtod(seconds.c_str(), &end);
    // strtod() also reads "inf" and "nan", and a NaN would pass both comparisons, so isfinite() is
    // needed; it would also upset the sorting by time. The limit of 1e7 seconds, about 115 days,
    // keeps the time well within a 64-bit count of nanoseconds (1e16 against about 9.2e18).
    if (seconds.empty() || *end != '\0' || errno != 0 || !std::isfinite(e.atS) || e.atS < 0 || e.atS > 1e7)
        usageError("bad time '" + seconds + "' for " + option);
    return e;
}

// Goes through the arguments once from left to right, with `current` pointing at whatever the
// behaviour options change: the defaults at first, then the latest group's first modem. In
// "--noise 5 --modem 1 --modem 2 --no-echo" both modems start as copies of the defaults and send
// noise, but only COM2 loses its echo. What belongs to the run as a whole is checked after the
// loop, when the order of options no longer matters.
Options parse(int argc, char **argv)
{
    Options opts;
    ModemSetup &defaults = opts.defaults;
    ModemSetup *current = &defaults;
    // The modems of the latest --modem or --modems: behaviour options are
    // taken on the first and copied to the rest.
    size_t groupStart = 0;
    int singlePort = 0;

    int i = 1;
    // Moves i on to the value, so that the loop's own ++i then reaches the next option. The next
    // argument is taken whatever it looks like, even if it begins with dashes.
    const auto value = [&](const std::string &option) -> std::string {
        if (i + 1 >= argc)
            usageError(option + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Bound anew for each argument, because a --modem may make the vector move its elements
        // and because `current` changes with it.
        Behaviour &b = current->slot.behaviour;
        if (a == "--") {
            // The rest belongs to the command unread, so a --help after the -- reaches the command
            // and not the simulator.
            for (++i; i < argc; ++i)
                opts.command.emplace_back(argv[i]);
            if (opts.command.empty())
                usageError("no command after --");
            break;
        } else if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            std::exit(0);
        } else if (a == "--version") {
            std::cout << "Tarrowline Vintrelle modem simulator (vintrelle-modem-sim) " VF_VERSION "\n";
            std::exit(0);
        } else if (a == "--port") {
            // Only remembered here, since whether it may stand depends on whether a --modem comes
            // anywhere on the line. If given twice, the last one counts.
            singlePort = static_cast<int>(number(a, value(a), 1, kMostModems));
        } else if (a == "--modem" || a == "--modems") {
            const std::string v = value(a);
            const auto colon = v.find(':');
            // A copy of the defaults as they are now. They cannot change any more after this,
            // since from the first --modem on `current` points into the vector.
            ModemSetup setup = defaults;
            // Without a colon, find() gives npos and substr() returns the whole value. n is the
            // port for --modem but the count for --modems.
            const int n = static_cast<int>(number(a, v.substr(0, colon), 1, kMostModems));
            if (colon != std::string::npos)
                setup.slot.behaviour.kind = kindOf(a, v.substr(colon + 1));
            groupStart = opts.modems.size();
            // "--modem 5" starts at 5 and makes one pass; "--modems 3" runs through 1, 2 and 3.
            // The test for duplicates covers earlier groups too, so "--modem 2 --modems 3" is
            // refused at COM2.
            for (int port = a == "--modem" ? n : 1; port <= n; ++port) {
                for (const auto &m : opts.modems)
                    if (m.port == port)
                        usageError("two modems on COM" + std::to_string(port));
                setup.port = port;
                opts.modems.push_back(setup);
            }
            // Taken only after the last push_back(), which may have moved the elements and left an
            // earlier pointer dangling.
            current = &opts.modems[groupStart];
        } else if (a == "--by-id") {
            opts.byIdFolder = value(a);
        } else if (a == "--plug" || a == "--unplug") {
            opts.schedule.push_back(plugEventOf(a, value(a), a == "--plug"));
        } else if (a == "--plugs-from-stdin") {
            opts.plugsFromStdin = true;
        } else if (a == "--kind") {
            b.kind = kindOf(a, value(a));
        } else if (a == "--gboot5") {
            b.gboot5Reply = pick<Gboot5Reply>(a, value(a),
                                              {{"boot", Gboot5Reply::Boot},
                                               {"error", Gboot5Reply::Error},
                                               {"silence", Gboot5Reply::Silence}});
        } else if (a == "--proghex") {
            b.progHexReply = pick<ProgHexReply>(a, value(a),
                                                {{"prog", ProgHexReply::ProgHex},
                                                 {"error", ProgHexReply::Error},
                                                 {"silence", ProgHexReply::Silence}});
        } else if (a == "--verdict") {
            b.verdict = pick<Verdict>(a, value(a),
                                      {{"auto", Verdict::Auto},
                                       {"success", Verdict::Success},
                                       {"timeout", Verdict::NoRxTimeout},
                                       {"none", Verdict::None}});
        } else if (a == "--atgm") {
            b.atgmReply = atgmOf(a, value(a));
        } else if (a == "--final-atgm") {
            b.finalAtgmReply = atgmOf(a, value(a));
        } else if (a == "--speed") {
            // The lower bound of 10 is one character per second, and it keeps the line rate that
            // report() divides by above zero.
            b.lineSpeed = static_cast<int>(number(a, value(a), 10, 4'000'000));
        } else if (a == "--rx-idle-ms") {
            b.rxIdleMs = number(a, value(a), 0, 3'600'000);
        } else if (a == "--expect") {
            b.expectedFirmware = readFile(value(a));
        } else if (a == "--ident") {
            b.identification = value(a);
        } else if (a == "--ident-after") {
            b.identificationAfter = value(a);
        } else if (a == "--after-restart") {
            b.afterRestart = pick<AfterRestart>(a, value(a),
                                                {{"runs", AfterRestart::Runs},
                                                 {"silent", AfterRestart::Silent},
                                                 {"bootloader", AfterRestart::BootLoader}});
        } else if (a == "--no-echo") {
            b.echo = false;
        } else if (a == "--noise") {
            current->slot.noise = static_cast<double>(number(a, value(a), 0, 1'000'000));
        } else if (a == "--unplug-after") {
            current->slot.unplugAfter = static_cast<size_t>(number(a, value(a), 1, 1L << 40));
        } else if (a == "--late-link") {
            // Starts at 1 because 0 means that there is no late link; both the check below and
            // plug() in main() test for a value above 0.
            current->slot.lateLinkMs = static_cast<int>(number(a, value(a), 1, 3'600'000));
        } else {
            usageError("unknown option '" + a + "'");
        }
        // Runs after each argument, so the whole group stays equal to its first modem. After
        // "--modems 3 --no-echo" the first entry has changed and is copied over the other two,
        // which get their own port numbers back. For a single --modem the loop has nothing to do.
        if (current != &defaults)
            for (size_t k = groupStart + 1; k < opts.modems.size(); ++k) {
                const int port = opts.modems[k].port;
                opts.modems[k] = *current;
                opts.modems[k].port = port;
            }
    }

    // --modem and --port may be mixed in one way only: --port alone places
    // the single modem. A rack that is plugged while it runs may start
    // empty.
    const bool plugging = !opts.schedule.empty() || opts.plugsFromStdin;
    // With no --modem there is still one modem, unless a plug source is given without --port; then
    // the rack starts empty. --port together with --modem or --modems ends in the error below.
    if (opts.modems.empty() && (singlePort != 0 || !plugging)) {
        ModemSetup single = defaults;
        // Port 0 is left only for a lone modem without a command and without plugging, where the
        // path alone is printed. A command needs a real number for its environment variable, so
        // the modem becomes COM1 there.
        single.port = singlePort != 0 ? singlePort : (opts.command.empty() && !plugging ? 0 : 1);
        opts.modems.push_back(single);
    } else if (singlePort != 0) {
        usageError("use either --port or --modem");
    }
    // The defaults count as well, because a port that nobody described is plugged in with them
    // later.
    bool lateLinks = defaults.slot.lateLinkMs > 0;
    for (const auto &m : opts.modems)
        lateLinks = lateLinks || m.slot.lateLinkMs > 0;
    if (lateLinks && SimRack::serialRootOf(opts.byIdFolder).empty())
        usageError("--late-link needs --by-id with a folder named .../dev/serial/by-id");
    // The sort is stable so that events at the same time keep their order on the command line:
    // "--unplug 1@5 --plug 1@5" replaces the modem, while the reverse order would first find COM1
    // occupied. atStart() and the main loop both depend on this order.
    std::stable_sort(opts.schedule.begin(), opts.schedule.end(),
                     [](const PlugEvent &x, const PlugEvent &y) { return x.atS < y.atS; });
    return opts;
}

// What a modem received; `plugIn` counts a port's plug-ins from 1.
void report(int port, int plugIn, const SimModem &modem)
{
    // The line is put together here and written in one piece at the end, because std::cerr flushes
    // after every single output and the parts could mix with other writers on the same stderr.
    std::ostringstream s;
    if (port != 0) {
        s << "COM" << port;
        if (plugIn > 1)
            s << " (plug-in " << plugIn << ")";
        s << ": ";
    }
    s << "commands:";
    for (const auto &c : modem.commands())
        s << " \"" << c << '"';
    s << "; firmware bytes: " << modem.firmware().size();
    // The pace the firmware came at, from the first read to the last: what
    // came with the first read had crossed the wire before it.
    const auto arrivals = modem.firmwareArrivals();
    // A rate needs two reads at different times; with a single read, or all within one
    // millisecond, the division below would be by zero.
    if (arrivals.size() >= 2 && arrivals.back().atMs > arrivals.front().atMs) {
        // Example: 11620 bytes in all, 100 of them in the first read, and 1000 ms from first to
        // last read give 11520 characters per second. At 115200 bits per second the line carries
        // 115200 / 10 = 11520, so the report says 100.00 %.
        const double cps = static_cast<double>(modem.firmware().size() - arrivals.front().count) * 1000.0
            / static_cast<double>(arrivals.back().atMs - arrivals.front().atMs);
        char figures[96];
        std::snprintf(figures, sizeof figures, " at %.0f cps (%.2f %% of the line)", cps,
                      100.0 * cps / (modem.behaviour().lineSpeed / 10.0));
        s << figures;
    }
    s << "; verdicts: " << modem.flashCount() << (modem.unplugged() ? "; unplugged" : "") << '\n';
    std::cerr << s.str();
}

// Follows the shells' convention: a command ended by SIGTERM (15) gives 128 + 15 = 143, which a
// calling script can tell from an ordinary small exit code.
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// "plug N" or "unplug N" from standard input: the port, and whether it is a
// plug; nothing for a line that is neither.
std::optional<std::pair<int, bool>> plugLineOf(const std::string &line)
{
    std::istringstream in(line);
    std::string verb, number, extra;
    in >> verb >> number;
    // Reading a third word must fail, so "plug 3 now" is refused. The stream skips white space, a
    // carriage return included, so lines with CR LF ends are understood too.
    if ((verb != "plug" && verb != "unplug") || number.empty() || (in >> extra))
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long port = std::strtol(number.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || port < 1 || port > kMostModems)
        return std::nullopt;
    return std::make_pair(static_cast<int>(port), verb == "plug");
}

using SteadyTime = std::chrono::steady_clock;

// Milliseconds from `now` to `when`, rounded up, never below 0.
int msUntil(SteadyTime::time_point when, SteadyTime::time_point now)
{
    // Rounding down would turn the last 0.4 ms into a timeout of 0 and make the main loop spin
    // until the moment comes; rounding up gives 1. The cap of one day, 86400000 ms, fits an int,
    // and for a longer wait the loop wakes early, finds nothing due and waits again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000));
}

} // namespace

int main(int argc, char **argv)
{
    // Help, version and usage errors end the process in here, before there are descriptors,
    // threads or links.
    const Options opts = parse(argc, argv);
    const bool plugging = !opts.schedule.empty() || opts.plugsFromStdin;

    // The signals are taken through a descriptor on this thread; blocking
    // them before the modems' threads start keeps them from landing
    // anywhere else.
    sigset_t waited, previous;
    sigemptyset(&waited);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGCHLD);
    // SIGCHLD is blocked well before the fork, so even a command that ends at once leaves its
    // signal pending for the descriptor. The old mask is kept for the child, since a blocked mask
    // survives exec.
    pthread_sigmask(SIG_BLOCK, &waited, &previous);
    const int signals = ::signalfd(-1, &waited, SFD_NONBLOCK | SFD_CLOEXEC);
    // Written by a modem's thread when it has pulled itself out.
    const int notices = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (signals < 0 || notices < 0) {
        std::perror("vintrelle-modem-sim: signalfd/eventfd");
        return 1;
    }

    // Each link belongs to its modem: it goes when the modem is unplugged
    // and when the simulator ends, also on the way out after a failure.
    SimRack rack(opts.byIdFolder);
    // Runs on a modem's thread, so it does no more than wake the main loop; the clearing away is
    // left to tidy() on the main thread. Several notices before the next read add up to one
    // wake-up, which is enough because tidy() goes through all the ports that the rack returns.
    rack.setUnplugNotice([notices] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(notices, &one, sizeof one);
    });
    // Keeps pulled-out modems alive until the end, in the order they went, because report() still
    // reads their commands and firmware then.
    std::map<int, std::vector<std::unique_ptr<SimModem>>> history; // pulled out, by port
    // An entry lasts from the plug-in until the link is tried or the modem goes. Whatever takes a
    // modem away has to erase it, or the link would fall due for a port that is empty or holds a
    // newer modem.
    std::map<int, SteadyTime::time_point> lateLinks;                // port -> its link is due
    const auto collect = [&] {
        for (auto &[port, modem] : rack.takeRetired())
            history[port].push_back(std::move(modem));
    };

    // A command's standard output is its own (a script reading its JSON).
    std::ostream &paths = opts.command.empty() ? std::cout : std::cerr;
    // The path stands alone on its line only if no second modem can ever appear; otherwise the
    // reader needs the COM number to tell the lines apart.
    const bool bare = opts.modems.size() == 1 && !plugging;
    const auto announce = [&paths](const std::string &line) {
        paths << line << '\n';
        // Standard output into a pipe is buffered, and a script waiting for the path would
        // otherwise see nothing while the simulator runs on.
        paths.flush();
    };
    // Modems that pulled themselves out (--unplug-after) are cleared away
    // as soon as their notice is read, and before any plug or unplug: a
    // "plug N" right after modem N went by itself plugs a fresh one in.
    const auto tidy = [&] {
        for (const int port : rack.tidy()) {
            lateLinks.erase(port);
            announce("COM" + std::to_string(port) + " unplugged");
        }
        collect();
    };
    // Returns false only when the rack throws. The loop over the first modems gives up on that,
    // while later callers ignore the result, so a failed plug-in during the run leaves a message
    // and the simulator carries on. A port already in use counts as no failure.
    const auto plug = [&](int port) {
        tidy();
        if (rack.at(port) != nullptr) {
            std::cerr << "vintrelle-modem-sim: COM" << port << " is plugged in already\n";
            return true;
        }
        const RackSlot &slot = opts.slotOf(port);
        try {
            const SimModem &modem = rack.plug(port, slot);
            announce(bare ? modem.slavePath() : "COM" + std::to_string(port) + " " + modem.slavePath());
            // Counted from this plug-in and not from the program's start, so each later plug-in of
            // the port waits its full time again.
            if (slot.lateLinkMs > 0)
                lateLinks[port] = SteadyTime::now() + std::chrono::milliseconds(slot.lateLinkMs);
            return true;
        } catch (const std::exception &e) {
            std::cerr << "vintrelle-modem-sim: cannot plug in COM" << port << ": " << e.what() << '\n';
            collect();
            return false;
        }
    };
    // tidy() comes first here too: if the modem has just pulled itself out, its "unplugged" line
    // is printed before the rack is asked for this port.
    const auto unplug = [&](int port) {
        tidy();
        lateLinks.erase(port);
        if (!rack.unplug(port)) {
            std::cerr << "vintrelle-modem-sim: COM" << port << " is not plugged in\n";
            return;
        }
        collect();
        announce("COM" + std::to_string(port) + " unplugged");
    };

    for (const auto &setup : opts.modems) {
        if (opts.atStart(setup.port) && !plug(setup.port))
            return 1;
    }

    // Stays -1 without a command. The tests for child > 0 further down matter, because kill() and
    // waitpid() read -1 as a whole set of processes and not as none.
    pid_t child = -1;
    if (!opts.command.empty()) {
        // Everything the child needs is built before fork(): after it, only
        // async-signal-safe calls are made in the child.
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool ours = false;
            // Drops inherited variables for each described port, also for those not plugged in
            // yet, so the command cannot open a path left over from the caller's environment. The
            // "=" in the prefix keeps COM1 from matching COM10.
            for (const auto &setup : opts.modems)
                ours = ours || entry.rfind(vf::comPortVariable(static_cast<unsigned>(setup.port)) + "=", 0) == 0;
            if (!ours)
                env.push_back(entry);
        }
        if (opts.byIdFolder.empty()) {
            // The utility reads no variable beyond COM4's.
            for (const int port : rack.pluggedPorts())
                if (port >= 1 && port <= 4)
                    env.push_back(vf::comPortVariable(static_cast<unsigned>(port)) + "=" + rack.at(port)->slavePath());
        } else if (const std::string root = SimRack::serialRootOf(opts.byIdFolder); !root.empty()) {
            // An inherited value has to go first: with two entries of the same name, which one the
            // command sees would depend on how it looks them up.
            std::erase_if(env, [](const std::string &e) { return e.rfind("VINTRELLE_SERIAL_ROOT=", 0) == 0; });
            env.push_back("VINTRELLE_SERIAL_ROOT=" + root);
        }
        // These pointers lead into the strings of env, so env must not be changed from here until
        // the exec.
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char *> args;
        for (const auto &a : opts.command)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const std::string cannotStart = "vintrelle-modem-sim: cannot start " + opts.command[0] + "\n";
        const bool ownInput = opts.plugsFromStdin;

        // Modem threads are running by now, and the child has a copy of this thread only. A lock
        // that another thread held would stay locked there for good, which is why even the error
        // text is ready beforehand.
        child = ::fork();
        if (child < 0) {
            std::perror("vintrelle-modem-sim: fork");
            return 1;
        }
        if (child == 0) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            if (ownInput) {
                // The plug lines are the simulator's, not the command's.
                const int null = ::open("/dev/null", O_RDONLY);
                if (null >= 0) {
                    ::dup2(null, STDIN_FILENO);
                    ::close(null);
                }
            }
            ::execvpe(args[0], args.data(), envp.data());
            // Reached only if the exec failed. 127 is what shells return for a command they cannot
            // find, and _exit() leaves the parent's exit handlers and buffered output alone, which
            // exit() would run and flush a second time.
            [[maybe_unused]] const ssize_t n =
                ::write(STDERR_FILENO, cannotStart.data(), cannotStart.size());
            ::_exit(127);
        }
    }

    const auto start = SteadyTime::now();
    size_t nextEvent = 0;
    bool readingInput = opts.plugsFromStdin;
    std::string input;
    int inputLine = 0;
    // Counts blank lines and # comments as well, so that the number in the message matches the
    // line in the sender's input.
    const auto takeLine = [&](const std::string &line) {
        ++inputLine;
        // The first test also makes the index in the second valid: once some character other than
        // a blank is known to exist, the second search cannot return npos.
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            return;
        const auto request = plugLineOf(line);
        if (!request) {
            std::cerr << "vintrelle-modem-sim: standard input, line " << inputLine << ": '" << line
                      << "' is not \"plug N\" or \"unplug N\" (N from 1 to " << kMostModems << ")\n";
            return;
        }
        if (request->second)
            plug(request->first);
        else
            unplug(request->first);
    };

    int exitCode = 0;
    for (bool ending = false; !ending;) {
        // What is due, in the order it fell due: a late link before an
        // unplug scheduled after it, however late this thread looks.
        const auto now = SteadyTime::now();
        // Left by the loop below as the next moment still to come, or empty if nothing is waiting;
        // the poll timeout is worked out from it.
        std::optional<SteadyTime::time_point> nextDue;
        for (;;) {
            const auto eventDue = nextEvent < opts.schedule.size()
                ? std::optional(start + std::chrono::duration_cast<SteadyTime::duration>(
                                    std::chrono::duration<double>(opts.schedule[nextEvent].atS)))
                : std::nullopt;
            const auto link = std::min_element(lateLinks.begin(), lateLinks.end(),
                                               [](const auto &x, const auto &y) { return x.second < y.second; });
            // The comparison is strict, so at equal times the scheduled event goes first. If that
            // is an unplug, it erases the link's entry and the link is not made.
            const bool linkFirst = link != lateLinks.end() && (!eventDue || link->second < *eventDue);
            nextDue = linkFirst ? std::optional(link->second) : eventDue;
            if (!nextDue || *nextDue > now)
                break;
            if (linkFirst) {
                // The port is copied out because erasing the entry invalidates the iterator.
                // Erasing before the attempt also means that a link that fails is reported once
                // and not tried again on every turn.
                const int port = link->first;
                lateLinks.erase(link);
                try {
                    if (rack.addLateLink(port))
                        announce("COM" + std::to_string(port) + " linked " + opts.byIdFolder + "/"
                                 + SimRack::byIdName(port));
                } catch (const std::exception &e) {
                    std::cerr << "vintrelle-modem-sim: cannot make the link of COM" << port << ": " << e.what()
                              << '\n';
                }
                continue;
            }
            // The index moves on before the event is carried out, so an event that fails is not
            // repeated. A late start works through all overdue events here, one after the other.
            const PlugEvent &e = opts.schedule[nextEvent++];
            if (e.plug)
                plug(e.port);
            else
                unplug(e.port);
        }
        // -1 lets poll() wait without limit; only a signal, a notice or input then wakes the loop.
        const int timeoutMs = nextDue ? msUntil(*nextDue, now) : -1;

        // poll() skips a negative descriptor and sets its revents to 0, so the tests below need no
        // special case once standard input is finished.
        pollfd fds[3] = {{signals, POLLIN, 0}, {notices, POLLIN, 0}, {readingInput ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 3, timeoutMs) < 0)
            continue; // EINTR: look again

        if (fds[1].revents & POLLIN) {
            // A read from an eventfd takes a full 8 bytes and sets the counter back to 0; without
            // it poll() would report the descriptor ready again at once.
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(notices, &count, sizeof count);
            tidy();
        }
        // A closed pipe may report only POLLHUP, without POLLIN. It has to lead to the read as
        // well, since only the read's 0 ends the watching of the input.
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                input.append(buf, static_cast<size_t>(n));
                // One read may bring several lines or only part of one: after "plug 1\nplu" the
                // first line is carried out, and "plu" stays in the buffer until the rest arrives.
                for (size_t eol; (eol = input.find('\n')) != std::string::npos;) {
                    const std::string line = input.substr(0, eol);
                    input.erase(0, eol + 1);
                    takeLine(line);
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The last line may lack its newline, so at the end of input the remainder is
                // taken as a line. After that standard input is no longer polled, as a descriptor
                // at its end stays ready and would keep the loop spinning.
                if (!input.empty())
                    takeLine(input);
                input.clear();
                readingInput = false;
            }
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // Reads until the non-blocking descriptor has no more, so that signals that came
            // together are handled in one turn.
            while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int sig = static_cast<int>(info.ssi_signo);
                if (sig == SIGCHLD) {
                    int status = 0;
                    // SIGCHLD also comes when the command is merely stopped or continued.
                    // waitpid() with WNOHANG returns 0 then, and the simulator runs on; only a
                    // real end yields the exit code.
                    if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
                        exitCode = exitCodeOf(status);
                        ending = true;
                    }
                    continue;
                }
                // SIGINT or SIGTERM: with a command, pass it on and wait for
                // the command to end; without, stop.
                if (child > 0)
                    ::kill(child, sig);
                else
                    ending = true;
            }
        }
    }

    // Takes in both the modems still plugged in and the ports with pulled-out ones. A port that
    // was replugged is in both lists, so the sorted list is freed of duplicates to report it once.
    std::vector<int> ports = rack.pluggedPorts();
    for (const auto &[port, modems] : history)
        ports.push_back(port);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    for (const int port : ports) {
        int plugIn = 0;
        // Pulled-out modems come first, oldest first, and the one still plugged in last, so the
        // numbers follow the order of plug-ins. For a port never pulled out, history[port] adds an
        // empty entry, which does no harm because the loop runs over `ports` and not over the map.
        for (const auto &modem : history[port])
            report(port, ++plugIn, *modem);
        if (const SimModem *modem = rack.at(port))
            report(port, ++plugIn, *modem);
    }
    // Still 0 if no command was given; otherwise the command's own result from exitCodeOf().
    return exitCode;
}
