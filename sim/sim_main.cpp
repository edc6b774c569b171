// vintrelle-modem-sim: one or more simulated Tarrowline Vintrelle modems on
// pseudo-terminals, for demonstrations and manual tests of the flash utility.
#include "platform/com_ports.h"
#include "sim/sim_modem.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vf::sim;

const char kHelp[] = R"(Usage: vintrelle-modem-sim [OPTIONS] [-- COMMAND [ARGS...]]

Simulates Tarrowline Vintrelle modems on pseudo-terminals. Each modem's port
(the slave side of a pty, e.g. /dev/pts/7) works like a serial port: open it
raw 8N1 and talk AT commands to it. With one modem the path is printed as
one line; with several, one line "COM<n> <path>" per modem: on stdout, or on
stderr when a COMMAND runs (its stdout stays its own). The simulator then
runs until SIGINT or SIGTERM, and prints what each modem received on stderr
when it ends.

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
  -h, --help          show this text
  --version           show the version and exit
)";

struct ModemSetup {
    int port = 0; // 0: none given
    Behaviour behaviour;
    double noise = 0;
    size_t unplugAfter = 0; // 0: never
};

// A rack on one hub: as many adapters as its numbers (COM1..COM64) name.
constexpr int kMostModems = 64;

[[noreturn]] void usageError(const std::string &what)
{
    std::cerr << "vintrelle-modem-sim: " << what << "\nTry --help.\n";
    std::exit(2);
}

template <typename E>
E pick(const std::string &option, const std::string &value,
       std::initializer_list<std::pair<const char *, E>> choices)
{
    for (const auto &[name, e] : choices)
        if (value == name)
            return e;
    usageError("unknown value '" + value + "' for " + option);
}

long number(const std::string &option, const std::string &value, long lo, long hi)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        usageError("bad number '" + value + "' for " + option);
    return v;
}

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

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        usageError("cannot read '" + path + "': " + std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Options {
    std::vector<ModemSetup> modems;
    std::vector<std::string> command;
    std::string byIdFolder;
};

std::string byIdName(int port)
{
    char serial[8];
    std::snprintf(serial, sizeof serial, "%02d", port);
    return std::string("usb-Tarrowline_Vintrelle_Simulator_SIM") + serial + "-if00-port0";
}

// The root the utility is to look under for a by-id folder DIR: DIR less
// its "/dev/serial/by-id"; empty when DIR is named otherwise.
std::string serialRootOf(const std::string &folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    const std::string tail = "/dev/serial/by-id";
    if (f.size() < tail.size() || f.compare(f.size() - tail.size(), tail.size(), tail) != 0)
        return std::string();
    const std::string root = f.substr(0, f.size() - tail.size());
    return root.empty() ? std::string("/") : root;
}

Options parse(int argc, char **argv)
{
    Options opts;
    ModemSetup defaults;
    ModemSetup *current = &defaults;
    // The modems of the latest --modem or --modems: behaviour options are
    // taken on the first and copied to the rest.
    size_t groupStart = 0;
    int singlePort = 0;

    int i = 1;
    const auto value = [&](const std::string &option) -> std::string {
        if (i + 1 >= argc)
            usageError(option + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        Behaviour &b = current->behaviour;
        if (a == "--") {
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
            singlePort = static_cast<int>(number(a, value(a), 1, kMostModems));
        } else if (a == "--modem" || a == "--modems") {
            const std::string v = value(a);
            const auto colon = v.find(':');
            ModemSetup setup = defaults;
            const int n = static_cast<int>(number(a, v.substr(0, colon), 1, kMostModems));
            if (colon != std::string::npos)
                setup.behaviour.kind = kindOf(a, v.substr(colon + 1));
            groupStart = opts.modems.size();
            for (int port = a == "--modem" ? n : 1; port <= n; ++port) {
                for (const auto &m : opts.modems)
                    if (m.port == port)
                        usageError("two modems on COM" + std::to_string(port));
                setup.port = port;
                opts.modems.push_back(setup);
            }
            current = &opts.modems[groupStart];
        } else if (a == "--by-id") {
            opts.byIdFolder = value(a);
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
            current->noise = static_cast<double>(number(a, value(a), 0, 1'000'000));
        } else if (a == "--unplug-after") {
            current->unplugAfter = static_cast<size_t>(number(a, value(a), 1, 1L << 40));
        } else {
            usageError("unknown option '" + a + "'");
        }
        if (current != &defaults)
            for (size_t k = groupStart + 1; k < opts.modems.size(); ++k) {
                const int port = opts.modems[k].port;
                opts.modems[k] = *current;
                opts.modems[k].port = port;
            }
    }

    // --modem and --port may be mixed in one way only: --port alone places
    // the single modem.
    if (opts.modems.empty()) {
        defaults.port = singlePort != 0 ? singlePort : (opts.command.empty() ? 0 : 1);
        opts.modems.push_back(defaults);
    } else if (singlePort != 0) {
        usageError("use either --port or --modem");
    }
    return opts;
}

void report(int port, const SimModem &modem)
{
    std::ostringstream s;
    if (port != 0)
        s << "COM" << port << ": ";
    s << "commands:";
    for (const auto &c : modem.commands())
        s << " \"" << c << '"';
    s << "; firmware bytes: " << modem.firmware().size();
    // The pace the firmware came at, from the first read to the last: what
    // came with the first read had crossed the wire before it.
    const auto arrivals = modem.firmwareArrivals();
    if (arrivals.size() >= 2 && arrivals.back().atMs > arrivals.front().atMs) {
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

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const Options opts = parse(argc, argv);

    // The signals are taken with sigwait on this thread; blocking them before
    // the modems' threads start keeps them from landing anywhere else.
    sigset_t waited, previous;
    sigemptyset(&waited);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &waited, &previous);

    std::vector<std::unique_ptr<SimModem>> modems;
    try {
        for (const auto &setup : opts.modems) {
            modems.push_back(std::make_unique<SimModem>(setup.behaviour));
            if (setup.noise > 0)
                modems.back()->startStream(setup.noise);
        }
    } catch (const std::exception &e) {
        std::cerr << "vintrelle-modem-sim: cannot create a pseudo-terminal: " << e.what() << '\n';
        return 1;
    }

    // Each link belongs to its modem: it goes when the modem is unplugged
    // and when the simulator ends, also on the way out after a failure.
    if (!opts.byIdFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(opts.byIdFolder, ec);
        for (size_t i = 0; i < modems.size(); ++i) {
            const std::string link = opts.byIdFolder + "/" + byIdName(opts.modems[i].port);
            try {
                modems[i]->addLink(link);
            } catch (const std::exception &e) {
                std::cerr << "vintrelle-modem-sim: cannot make the link " << link << ": " << e.what() << '\n';
                return 1;
            }
        }
    }
    for (size_t i = 0; i < modems.size(); ++i)
        modems[i]->unplugAfterFirmware(opts.modems[i].unplugAfter);

    // A command's standard output is its own (a script reading its JSON).
    std::ostream &paths = opts.command.empty() ? std::cout : std::cerr;
    for (size_t i = 0; i < modems.size(); ++i) {
        if (modems.size() == 1)
            paths << modems[i]->slavePath() << '\n';
        else
            paths << "COM" << opts.modems[i].port << ' ' << modems[i]->slavePath() << '\n';
    }
    paths.flush();

    pid_t child = -1;
    if (!opts.command.empty()) {
        // Everything the child needs is built before fork(): after it, only
        // async-signal-safe calls are made in the child.
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool ours = false;
            for (const auto &setup : opts.modems)
                ours = ours || entry.rfind(vf::comPortVariable(static_cast<unsigned>(setup.port)) + "=", 0) == 0;
            if (!ours)
                env.push_back(entry);
        }
        if (opts.byIdFolder.empty()) {
            // The utility reads no variable beyond COM4's.
            for (size_t i = 0; i < modems.size(); ++i)
                if (opts.modems[i].port <= 4)
                    env.push_back(vf::comPortVariable(static_cast<unsigned>(opts.modems[i].port)) + "="
                                  + modems[i]->slavePath());
        } else if (const std::string root = serialRootOf(opts.byIdFolder); !root.empty()) {
            std::erase_if(env, [](const std::string &e) { return e.rfind("VINTRELLE_SERIAL_ROOT=", 0) == 0; });
            env.push_back("VINTRELLE_SERIAL_ROOT=" + root);
        }
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char *> args;
        for (const auto &a : opts.command)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const std::string cannotStart = "vintrelle-modem-sim: cannot start " + opts.command[0] + "\n";

        child = ::fork();
        if (child < 0) {
            std::perror("vintrelle-modem-sim: fork");
            return 1;
        }
        if (child == 0) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            ::execvpe(args[0], args.data(), envp.data());
            [[maybe_unused]] const ssize_t n =
                ::write(STDERR_FILENO, cannotStart.data(), cannotStart.size());
            ::_exit(127);
        }
    }

    int exitCode = 0;
    for (;;) {
        int sig = 0;
        if (sigwait(&waited, &sig) != 0)
            continue;
        if (sig == SIGCHLD) {
            if (child < 0)
                continue;
            int status = 0;
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) {
                exitCode = exitCodeOf(status);
                break;
            }
            continue;
        }
        // SIGINT or SIGTERM: with a command, pass it on and wait for the
        // command to end; without, stop.
        if (child > 0) {
            ::kill(child, sig);
            continue;
        }
        break;
    }

    for (size_t i = 0; i < modems.size(); ++i)
        report(opts.modems[i].port, *modems[i]);
    return exitCode;
}
