/*
 * Turns the program's arguments into an Options value with one command, or into one short problem
 * text, and builds the texts of the help and version output. A table of option rows drives the
 * lookup of names, the keeping of values, the refusal of options a command has no use for, and the
 * help lines. Parsing has two stages: a walk over the arguments that notes the names seen and
 * stores raw values, then checks in a fixed order that choose the command. Values whose meaning
 * depends on the command wait between the two stages as typed text. The order of the checks
 * decides which problem is reported when there are several.
 */
#include "cli_options.h"

#include "app/control/app_title.h"
#include "platform/com_table.h"

#include <optional>
#include <set>
#include <string_view>

namespace vf::cli {

namespace {

// The usage text spells this name out in its own lines, so a change here has to be made there as
// well.
const char *const kProgram = "vintrelle-flash";

// --help's option lines: the option's names and value, then its text from
// this column on.
constexpr size_t kHelpColumn = 22;

// What the arguments said so far, as they are read.
struct Reading {
    // Holds a reference, so the Options given here have to outlive the Reading; in parseArguments
    // both are locals and the Options are declared first.
    explicit Reading(Options &o) : options(o) {}
    Options &options;
    // The text of a COM number, or of something that looks like one and is refused later. A path
    // never lands here; it goes into `devices`.
    std::optional<std::string> port;
    // Stays unchecked during the walk, so that a conflict between options is reported before a bad
    // speed.
    std::optional<std::string> speed;
    // Empty when --last was not given; parseArguments turns the text into a number only under
    // --history.
    std::optional<std::string> last;
    // Every device named, by --device or by a path given to --port, in order:
    // several make a rack run.
    std::vector<std::string> devices;
    // Counts valid COM numbers only. --port may be repeated to name paths, so the general check
    // for an option given twice does not cover a second number.
    int comNumbers = 0;
};

// Keeps an option's value; returns a problem in a few words, or nothing.
using Problem = std::optional<std::string>;
using KeepValue = Problem (*)(Reading &, const std::string &value);

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Takes no sign, blank or empty text, so std::stoi finds digits to convert in whatever passes. The
// length is not limited here; a caller that converts has to bound it.
bool allDigits(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool isAcceptedSpeed(const std::string &speed)
{
    // A result of zero is read as no such speed.
    return portSpeedNamed(speed) != 0;
}

// Exactly one character: "3" qualifies when isComPort accepts 3, while "03" and "12" do not. Other
// characters give numbers outside 0 to 9, such as -1 for '/', and it is isComPort's range that
// turns them down.
bool isComNumber(const std::string &s) { return s.size() == 1 && isComPort(s[0] - '0'); }

// 64 hex digits, in lower case; empty when `s` is no SHA-256.
std::string sha256Digits(std::string s)
{
    // The length is settled first, so the loop below only has to judge single characters, and an
    // empty result can stand for every kind of bad input.
    if (s.size() != 64)
        return {};
    // Works on the function's own copy of the text. 'B' becomes 'b' by its distance from 'A'; a
    // character that is no hex digit ends the whole check.
    for (char &c : s) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    }
    return s;
}

// Sorts the value by its shape: a valid number, other digits or a text starting with COM is kept
// as the port, everything else as a device path. "12" and "COM3" are kept as ports so that they
// are refused as such later, not taken for paths.
Problem keepPort(Reading &r, const std::string &value)
{
    // The counter moves only for a valid number, because && stops before it otherwise. "-p 1 -p 2"
    // fails here, while "-p 1 -p /dev/ttyUSB0" passes and means that the device stands for COM1.
    if (isComNumber(value) && ++r.comNumbers > 1)
        return "option '--port' given twice";
    // A number is a COM port (checked once the command is known); a path is
    // a device, as --device names one.
    if (isComNumber(value) || allDigits(value) || value.rfind("COM", 0) == 0)
        r.port = value;
    else
        r.devices.push_back(value);
    return std::nullopt;
}

// Takes the value as a path whatever it looks like, so unlike --port a digit or a COM name given
// here is a device too.
Problem keepDevice(Reading &r, const std::string &value)
{
    r.devices.push_back(value);
    return std::nullopt;
}

Problem keepSha256(Reading &r, const std::string &value)
{
    // An empty result marks a refused value, and it cannot be mistaken for "any file is fine",
    // because the parse ends with the problem below.
    r.options.sha256 = sha256Digits(value);
    if (r.options.sha256.empty())
        return "option '--sha256' takes the file's SHA-256 as 64 hex digits, not " + quoted(value);
    return std::nullopt;
}

// A value kept as it was given, in a member of the options or of what was
// read; what it means is looked at once the command is known.
template <auto Member>
Problem keepOption(Reading &r, const std::string &value)
{
    // The member is a template argument, so each instantiation is a plain function that fits
    // KeepValue and can stand in the table. It serves both std::string members and the optional
    // `record`.
    r.options.*Member = value;
    return std::nullopt;
}

template <auto Member>
Problem keepRead(Reading &r, const std::string &value)
{
    // The counterpart for members of Reading, used for the speed and the record count, which need
    // a check before they may enter the options.
    r.*Member = value;
    return std::nullopt;
}

// The commands an option has a meaning for, as bits; any other command
// refuses it.
constexpr unsigned commandBit(Command c) { return 1u << static_cast<unsigned>(c); }
// Includes Ports because --list with --no-probe becomes that command; without the bit, --list
// itself would then be refused as an option that does not belong.
constexpr unsigned kForList = commandBit(Command::List) | commandBit(Command::Ports);
constexpr unsigned kForPorts = commandBit(Command::Ports);
constexpr unsigned kForFlash = commandBit(Command::Flash);
// The three commands that send a file. A row with this mask is refused by the listing commands and
// by --history.
constexpr unsigned kForFlashes = commandBit(Command::Flash) | commandBit(Command::Rack) | commandBit(Command::Station);
// Rack is included because naming several devices is what makes one; Station is not, so --watch
// refuses both --port and --device.
constexpr unsigned kForNamedPorts = commandBit(Command::Flash) | commandBit(Command::Rack);
constexpr unsigned kForRack = commandBit(Command::Rack);
constexpr unsigned kForStation = commandBit(Command::Station);
// parseArguments also compares a row's mask for equality with this value to find options that mean
// nothing without --history. Widening the mask of such a row takes it out of that check.
constexpr unsigned kForHistory = commandBit(Command::History);
// Has every bit set, so firstOutside never returns a row that carries it, whatever the command.
constexpr unsigned kForEvery = ~0u;

enum class Repeat { Once, Allowed };

// One option: how it is written, what it keeps, where it belongs and what
// --help says of it. A value option keeps its value with `keep`; a flag
// either sets `flag` or chooses a command, read once all are seen.
struct OptionRow {
    // This spelling goes into the set of options seen, also when the letter or the alias was
    // typed. parseArguments looks options up there by literal names, so a renamed row needs the
    // same change in those lookups.
    const char *name;   // the long name, "--port"
    char letter;        // its short form ('p' for -p); 0: none
    const char *value;  // what --help calls its value ("N|PATH"); nullptr: a flag
    // Decides what a second use does: Once makes it a problem, Allowed hands the further value to
    // the keeper.
    Repeat repeat;      // Allowed: each one names one more port
    unsigned commands;  // the commands it has a meaning for (commandBit)
    // Has to be set whenever `value` is, since the parser calls it for each value option without
    // testing it.
    KeepValue keep;     // a value option's keeper
    // Filled in after the walk from the options seen. A flag row with nullptr here, such as --list
    // or --quiet, is looked up by its name instead.
    bool Options::*flag; // the flag it sets; nullptr: none
    const char *help;   // its lines in --help, each ending in '\n'
    // Because the set of options seen holds `name`, --speed and --baud together count as one
    // option given twice.
    const char *alias = nullptr; // another long name for it, listed after it
};

// Every option, in the order --help lists them. A new option is one more
// row (its command's own rules, if any, go into parseArguments).
const OptionRow kOptions[] = {
    {"--list", 'l', nullptr, Repeat::Once, kForList, nullptr, nullptr,
     "probe every serial port found, COM1 to COM4 as discovery\n"
     "does, and print one line per port: its name (COMn, or\n"
     "\"-\" beyond COM4), its device and what answered there;\n"
     "then the ports left out, with the reason\n"},
    {"--ports", 0, nullptr, Repeat::Once, kForPorts, nullptr, nullptr,
     "list every serial port found without opening any: its\n"
     "name, its device, the tty, driver and USB serial\n"
     "number behind it when known, and the ports left out\n"
     "(the machine's console, ports another program holds\n"
     "open, by-id entries that are no serial device) with\n"
     "the reason\n"},
    {"--no-probe", 0, nullptr, Repeat::Once, kForPorts, nullptr, nullptr,
     "with --list: the same as --ports\n"},
    {"--port", 'p', "N|PATH", Repeat::Allowed, kForNamedPorts, keepPort, nullptr,
     "flash the modem on COMN, N = 1 to 4: the port is probed\n"
     "as discovery probes it, then flashed as FLASH! flashes\n"
     "it; a PATH (-p /dev/ttyUSB0) is the same as --device\n"},
    {"--device", 0, "PATH", Repeat::Allowed, kForNamedPorts, keepDevice, nullptr,
     "flash the modem on the serial device PATH instead; it\n"
     "stands for COM1, or for COMN with --port N (the event\n"
     "lines name that port)\n"},
    {"--all", 0, nullptr, Repeat::Once, kForRack, nullptr, &Options::all,
     "flash every Tarrowline Vintrelle modem on every serial\n"
     "port found (COM1 to COM4 and beyond), all at once: each\n"
     "port is probed and flashed by a run of its own, in a\n"
     "process of its own, writing its APD.TRC and APD.LOG\n"
     "into a folder named after the port (COMn, or its by-id\n"
     "name) under the current one. One live line per modem\n"
     "on a terminal, plain lines prefixed with the port\n"
     "elsewhere; at the end a table and a count (\"7 flashed,\n"
     "1 failed, 2 not this family\"). Several --device (or -p\n"
     "PATH) name the ports instead\n"},
    {"--watch", 0, nullptr, Repeat::Once, kForStation, nullptr, &Options::watch,
     "a flashing station: flash every Tarrowline Vintrelle\n"
     "modem on the ports found at the start and on every port\n"
     "plugged in later, once per plug-in, each by a run of\n"
     "its own as --all runs it (in a folder named after the\n"
     "port: COMn for a pinned port, else its by-id or device\n"
     "name), until Ctrl-C, SIGTERM or SIGHUP. On a terminal\n"
     "one line per port plugged in (a finished port's result\n"
     "stays until its adapter is pulled out) and the count\n"
     "below it (\"12 flashed, 1 failed, 2 running, 0 not this\n"
     "family\"); elsewhere plain lines prefixed with the port,\n"
     "and the count after every run. At the end the table\n"
     "of every run of the session and the count\n"},
    {"--file", 'f', "FILE", Repeat::Once, kForFlashes, keepOption<&Options::file>, nullptr,
     "the firmware file to send, byte for byte. It is checked\n"
     "as Intel HEX before the port is opened; a file that\n"
     "fails is not sent (exit status 9)\n"},
    {"--force", 0, nullptr, Repeat::Once, kForFlashes, nullptr, &Options::force,
     "send a file that fails the check all the same, unchanged\n"},
    {"--sha256", 0, "HEX", Repeat::Once, kForFlashes, keepSha256, nullptr,
     "send the file only if its SHA-256 is HEX (64 hex\n"
     "digits); another file is not sent (exit status 2).\n"
     "--all passes the one it checked on to each port's run\n"},
    {"--name", 0, "NAME", Repeat::Once, kForFlash, keepOption<&Options::portName>, nullptr,
     "the port's name in the event lines, in place of COMN\n"
     "(\"Device Present on NAME.\"); --all names each port\n"
     "beyond COM4 so, after its by-id name\n"},
    {"--verify", 0, nullptr, Repeat::Once, kForFlashes, nullptr, &Options::verify,
     "once the restart said \"Starting Modem Code\", wait 2\n"
     "seconds for the modem's code to start, probe the port\n"
     "again as discovery does (up to 3 times, 2 seconds\n"
     "apart, while nothing answers) and show its\n"
     "identification after the flash next to the one before\n"
     "(exit status 11 when it did not come back)\n"},
    {"--speed", 'b', "S", Repeat::Once, kForFlashes, keepRead<&Reading::speed>, nullptr,
     "port speed: 19200, 38400, 57600 or 115200 (default\n"
     "115200)\n",
     "--baud"},
    {"--record", 0, "FILE", Repeat::Once, kForFlashes | kForHistory, keepOption<&Options::record>, nullptr,
     "keep the flash record in FILE instead of the usual place\n"
     "(see \"The flash record\" below)\n"},
    {"--no-record", 0, nullptr, Repeat::Once, kForFlashes, nullptr, &Options::noRecord,
     "keep no flash record of this run\n"},
    {"--history", 0, nullptr, Repeat::Once, kForHistory, nullptr, nullptr,
     "show the flash record, one line per flash, newest last:\n"
     "when, where, the port, the modem's identification\n"
     "before and after, the file and its SHA-256, the result.\n"
     "A line that is not a whole record is skipped with a\n"
     "warning naming its line number\n"},
    {"--last", 0, "N", Repeat::Once, kForHistory, keepRead<&Reading::last>, nullptr,
     "with --history: only the last N flashes\n"},
    {"--csv", 0, nullptr, Repeat::Once, kForHistory, nullptr, &Options::csv,
     "with --history: CSV with a header (for a spreadsheet);\n"
     "--json gives the record's own lines\n"},
    {"--json", 0, nullptr, Repeat::Once, kForEvery, nullptr, &Options::json,
     "one JSON object per line instead of text: every event\n"
     "line, progress, errors and, last, the result (also for\n"
     "bad arguments)\n"},
    {"--quiet", 'q', nullptr, Repeat::Once, kForEvery, nullptr, nullptr,
     "only the result line and errors\n"},
    {"--verbose", 'v', nullptr, Repeat::Once, kForEvery, nullptr, nullptr,
     "also what goes over the line, sent and received, on\n"
     "standard error\n"},
    {"--help", 'h', nullptr, Repeat::Once, kForEvery, nullptr, nullptr,
     "show this help and exit\n"},
    {"--version", 'V', nullptr, Repeat::Once, kForEvery, nullptr, nullptr,
     "show the version and exit\n"},
};

// The option a name stands for as typed ("-p", "--baud", "--port");
// nullptr for none.
const OptionRow *optionTyped(std::string_view typed)
{
    // Names are matched whole: an abbreviation such as "--verb" finds nothing.
    for (const OptionRow &row : kOptions) {
        // The alias is compared only when there is one, as a null pointer cannot be made into a
        // string_view. The short form has to be exactly a dash and the letter, so the caller
        // splits "-qf" into "-q" and "-f" before it asks.
        if (typed == row.name || (row.alias && typed == row.alias)
            || (row.letter != 0 && typed.size() == 2 && typed[0] == '-' && typed[1] == row.letter))
            return &row;
    }
    return nullptr;
}

// The first option given, in --help's order, that `command` has no use for.
const OptionRow *firstOutside(const std::set<std::string> &seen, Command command)
{
    // Walks the table, not the arguments, so the option reported does not depend on the order
    // typed: "--history --verify --file x" names --file, whose row comes first.
    for (const OptionRow &row : kOptions) {
        if ((row.commands & commandBit(command)) == 0 && seen.count(row.name))
            return &row;
    }
    return nullptr;
}

// The option lines of --help: "  -p, --port N|PATH   text", the text's
// further lines under its first, an alias on a line of its own.
std::string optionLines()
{
    std::string out;
    // Appends one entry with its text starting at column 22 and at least two blanks before it. "
    // -p, --port N|PATH" has 19 characters and gets 3 blanks; a term of 20 still fits, and one of
    // 21 or more puts its text on the next line.
    const auto add = [&out](std::string term, const char *help) {
        // A term too long for its column has its text on the next line.
        if (term.size() + 2 > kHelpColumn)
            term += "\n" + std::string(kHelpColumn, ' ');
        else
            term.append(kHelpColumn - term.size(), ' ');
        out += term;
        // Cuts the help text at its newlines, one line per round, until nothing is left.
        for (std::string_view rest = help; !rest.empty();) {
            // A last line without a newline gives npos, which takes all that remains, and the line
            // still ends with a newline in the output.
            const size_t end = rest.find('\n');
            out += rest.substr(0, end);
            out += '\n';
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // The indent is written only when another line follows, so that the next entry starts
            // at the left edge.
            if (!rest.empty())
                out += std::string(kHelpColumn, ' ');
        }
    };
    for (const OptionRow &row : kOptions) {
        // Carries its own leading blank, so a flag adds nothing after its name.
        const std::string value = row.value ? std::string(" ") + row.value : std::string();
        // Six blanks take the place of "  -p, " in a row without a letter, which keeps the long
        // names in one column.
        add((row.letter ? std::string("  -") + row.letter + ", " : std::string(6, ' ')) + row.name + value, row.help);
        // The alias repeats the value's name and points to the main option. The temporary string
        // behind c_str() lives until the call to `add` has returned, and `add` copies what it
        // needs.
        if (row.alias)
            add(std::string(6, ' ') + row.alias + value, (std::string("the same as ") + row.name + "\n").c_str());
    }
    // Written by hand because "--" has no row in the table; parseArguments handles it before any
    // lookup.
    add("  --", "ends the options\n");
    return out;
}

} // namespace

// Needs no successful parse, since its result is wanted even when the parse fails. Only an
// argument that is exactly --json counts.
bool asksForJson(const std::vector<std::string> &args)
{
    for (const std::string &arg : args) {
        // Stops where parseArguments stops reading options, so a --json after it is not taken for
        // a request.
        if (arg == "--")
            break;
        if (arg == "--json")
            return true;
    }
    return false;
}

// Walks the arguments once, then settles the command in this order: help, version, history, the
// listings, station, rack, single flash. Each branch returns on its own, so a later one can rely
// on the earlier ones not applying. An empty problem in the result means success.
ParsedArguments parseArguments(const std::vector<std::string> &args)
{
    ParsedArguments parsed;
    Options &o = parsed.options;
    // Refers to the options inside `parsed`, so keepers that write there fill the result directly.
    Reading reading(o);
    std::set<std::string> seen; // the options given, by their long names
    // Returns a copy of the result with the problem set. The options in it are whatever was stored
    // so far, and the command may still be its default, Help, so a caller has to look at the
    // problem before the command.
    auto fail = [&parsed](const std::string &problem) {
        parsed.problem = problem;
        return parsed;
    };
    // One option as typed (`typed`: "-p", "--baud"), with its value when the
    // argument carried one. Returns a problem, or nothing.
    size_t i = 0;
    // Shares the index `i` with the loop below and moves it on when the value is the next
    // argument.
    auto take = [&](const std::string &typed, std::optional<std::string> value) -> Problem {
        const OptionRow *row = optionTyped(typed);
        if (!row)
            return "unknown option " + quoted(typed);
        // From here on the main name counts for repeats, while problems about the value quote what
        // was typed.
        const std::string name = row->name;
        // The insertion fails when the name is already in the set, which is how a second use
        // shows. The name is noted before the value is looked at.
        if (!seen.insert(name).second && row->repeat == Repeat::Once)
            return "option " + quoted(name) + " given twice";
        // A flag only leaves its name in the set. An attached value is a problem even when it is
        // empty, as in "--json=".
        if (!row->value) {
            if (value)
                return "option " + quoted(typed) + " takes no value";
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like: "--file --force" names a file called
        // --force and does not set the flag.
        if (!value) {
            if (i + 1 >= args.size())
                return "option " + quoted(typed) + " needs a value";
            // Steps past the value, so that the outer loop does not read it as an option.
            value = args[++i];
        }
        // The keeper runs before the test for an empty value, so its own message comes first:
        // "--sha256=" is told about the 64 hex digits.
        if (Problem problem = row->keep(reading, *value))
            return problem;
        // Refuses "--file=" and the like. The later checks can therefore read an empty file name
        // as --file not given.
        if (value->empty())
            return "option " + quoted(typed) + " needs a value";
        return std::nullopt;
    };

    // Has no start value of its own, because `take` advances the same index.
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Must come before the test for long options, which would otherwise take the bare dashes
        // for an option with no name.
        if (arg == "--") {
            // Nothing after it is an option; the program takes no operands.
            if (i + 1 < args.size())
                return fail("unexpected argument " + quoted(args[i + 1]));
            break;
        }
        // Covers the empty argument and a lone "-" as well as words without a dash.
        if (arg.size() < 2 || arg[0] != '-')
            return fail("unexpected argument " + quoted(arg));
        if (arg[1] == '-') {
            std::optional<std::string> value;
            std::string name = arg;
            // Splits at the first '=', so a value may contain more of them: "--file=a=b" names the
            // file "a=b".
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            if (auto problem = take(name, value))
                return fail(*problem);
            continue;
        }
        // Short options: flags may share the dash; one that takes a value
        // takes the rest of the argument, or the next one.
        for (size_t k = 1; k < arg.size(); ++k) {
            // Each letter is handled as if it had been typed alone, so "-lv" is read as "-l" and
            // then "-v".
            const std::string typed = std::string("-") + arg[k];
            // Looked up ahead of `take` to learn whether the rest of the argument is a value. An
            // unknown letter gives nullptr here and is reported by `take`.
            const OptionRow *row = optionTyped(typed);
            const bool wantsValue = row && row->value;
            std::optional<std::string> value;
            if (wantsValue && k + 1 < arg.size())
                value = arg.substr(k + 1);
            // For "-p1" the value passed is "1"; for a bare "-p" none is passed and `take` reads
            // the next argument.
            if (auto problem = take(typed, value))
                return fail(*problem);
            // What follows the letter was its value and must not be read as more options.
            if (wantsValue)
                break;
        }
    }

    // Done before any branch below, since they test members such as `watch`, `all` and `json`. A
    // flag that was not given is set to false.
    for (const OptionRow &row : kOptions) {
        if (row.flag)
            o.*row.flag = seen.count(row.name) > 0;
    }
    // Stands before --help, so this conflict is reported even when help was asked for.
    if (seen.count("--quiet") && seen.count("--verbose"))
        return fail("--quiet and --verbose exclude each other");
    o.verbosity = seen.count("--quiet") ? Verbosity::Quiet
                : seen.count("--verbose") ? Verbosity::Verbose : Verbosity::Normal;
    // Help wins over what is checked below, such as a missing file or options that do not go
    // together. Problems found during the walk, such as an unknown option, have already been
    // returned.
    if (seen.count("--help")) {
        o.command = Command::Help;
        return parsed;
    }
    if (seen.count("--version")) {
        o.command = Command::Version;
        return parsed;
    }
    // Only reached without --help and --version. The optional tells a given --record from the
    // usual place.
    if (o.record && o.noRecord)
        return fail("--record and --no-record exclude each other");
    if (seen.count("--history")) {
        // Refuses the flashing and listing options by their masks; --record is allowed because its
        // mask includes History.
        if (const OptionRow *other = firstOutside(seen, Command::History))
            return fail("--history takes no " + std::string(other->name) + " (it only reads the flash record)");
        if (o.csv && o.json)
            return fail("--csv and --json exclude each other");
        if (const std::optional<std::string> &last = reading.last) {
            // The tests depend on their order: only digits, then at most 9 of them, then the
            // conversion. The largest text let through, 999999999, fits a 32-bit int, so std::stoi
            // cannot throw. Zero is refused because `last` uses it for all records.
            if (!allDigits(*last) || last->size() > 9 || std::stoi(*last) == 0)
                return fail("--last " + quoted(*last) + " is not a count of records (1 or more)");
            o.last = std::stoi(*last);
        }
        o.command = Command::History;
        return parsed;
    }
    // There is no --history at this point, so --last or --csv has nothing to act on. --record is
    // not caught, as its mask also holds the flashing commands.
    for (const OptionRow &row : kOptions) {
        if (row.commands == kForHistory && seen.count(row.name))
            return fail(std::string(row.name) + " goes with --history");
    }
    // --ports is --list that opens nothing.
    const bool ports = seen.count("--ports") || (seen.count("--list") && seen.count("--no-probe"));
    // --no-probe next to --ports is accepted and changes nothing.
    if (seen.count("--no-probe") && !ports)
        return fail("--no-probe goes with --list");
    // The command has to be set before firstOutside is asked, because it is what the masks are
    // compared with.
    if (seen.count("--list") || ports) {
        o.command = ports ? Command::Ports : Command::List;
        if (const OptionRow *other = firstOutside(seen, o.command))
            return fail((ports ? "--ports" : "--list") + std::string(" takes no ") + other->name
                        + (ports ? " (it lists every port found)" : " (it probes every port found)"));
        return parsed;
    }

    // From here on only the commands that send a file are left: station, rack and single flash.
    const std::optional<std::string> &port = reading.port;
    const std::optional<std::string> &speed = reading.speed;
    const std::vector<std::string> &devices = reading.devices;
    // --speed, when given, is taken if it is one of the port speeds; else the
    // problem to report (each command checks its own conflicts first).
    auto takeSpeed = [&o, &speed]() -> std::optional<std::string> {
        // Without --speed the default that Options starts with stays in place.
        if (!speed)
            return std::nullopt;
        if (!isAcceptedSpeed(*speed))
            return "speed " + quoted(*speed) + " is not one of " + portSpeedList();
        o.speed = *speed;
        return std::nullopt;
    };
    // Comes before the rack, so "--watch --all" is refused here, --all having no Station bit in
    // its mask, and does not start a rack.
    if (o.watch) {
        if (const OptionRow *other = firstOutside(seen, Command::Station))
            return fail("--watch takes no " + std::string(other->name) + " (it flashes every port plugged in)");
        if (const std::optional<std::string> problem = takeSpeed())
            return fail(*problem);
        // Checked last in each branch, so that the missing file is reported only once the rest is
        // in order.
        if (o.file.empty())
            return fail("no firmware file: give --file FILE");
        o.command = Command::Station;
        return parsed;
    }
    // One device alone is a single flash; the second one named, by --device or by a path given to
    // --port, makes a rack.
    if (o.all || devices.size() > 1) {
        if (o.all && (seen.count("--port") || seen.count("--device")))
            return fail("--all takes no --port or --device (it flashes every port found)");
        // --all with --port was refused just above, so this is about several devices plus a COM
        // number, as in "-p 1 --device A --device B": one number cannot stand for both.
        if (port)
            return fail("--port " + quoted(*port) + " names the port of one device; several devices are named by their paths");
        if (seen.count("--name"))
            return fail("--name names the port of one run; a rack names its ports itself");
        if (const std::optional<std::string> problem = takeSpeed())
            return fail(*problem);
        if (o.file.empty())
            return fail("no firmware file: give --file FILE");
        // Empty under --all, which stands for every port found; otherwise the paths in the order
        // given.
        o.devices = devices;
        o.command = Command::Rack;
        return parsed;
    }
    // At most one device can be left here, since two or more returned as a rack.
    if (!devices.empty())
        o.device = devices.front();

    o.command = Command::Flash;
    if (port) {
        // A number is a COM port; a path was taken as a device above.
        if (!isComNumber(*port))
            return fail("port " + quoted(*port) + " is not one of 1 to " + std::to_string(kComPorts) + " (nor a device path)");
        // isComNumber has passed, so the text is a single digit in range and '3' gives 3.
        o.port = (*port)[0] - '0';
    }
    if (const std::optional<std::string> problem = takeSpeed())
        return fail(*problem);
    // Port 0 means not given. The first message is for a call that names no option or nothing but
    // --json; with something else given, such as --file, only the port is said to be missing.
    if (o.port == 0 && o.device.empty())
        return fail(seen.empty() || (seen.size() == 1 && o.json)
                        ? "nothing to do: give --list, or --port N (or --device PATH) with --file FILE"
                        : "no port: give --port N (1 to " + std::to_string(kComPorts) + ") or --device PATH");
    if (o.file.empty())
        return fail("no firmware file: give --file FILE");
    // A device stands in for COM1 unless --port names the port it stands for.
    if (o.port == 0)
        o.port = 1;
    // A single flash leaves with a port in range and a file name; `device` stays empty when the
    // port is meant by its number alone.
    return parsed;
}

std::string usageHint()
{
    // Ends without a newline, unlike the version and usage texts.
    return std::string("Try '") + kProgram + " --help' for more information.";
}

std::string versionText()
{
    // VF_VERSION has to be a string literal, as it is joined with its neighbours when compiled.
    return applicationTitle().toStdString() + " (" + kProgram + ") " VF_VERSION "\n";
}

std::string usageText()
{
    // The option list in the middle follows the table by itself. The synopsis, the notes and the
    // exit statuses are plain text and have to be edited by hand when the behaviour changes.
    // Inside these raw strings a closing parenthesis directly followed by a double quote would end
    // the text early.
    return std::string(R"(Usage: vintrelle-flash
       vintrelle-flash --list [--json]
       vintrelle-flash --ports [--json]
       vintrelle-flash --port N|PATH [--speed S] --file FILE [--force]
                       [--verify] [--json]
       vintrelle-flash --device PATH [--port N] [--speed S] --file FILE [--force]
                       [--verify] [--json]
       vintrelle-flash --all [--speed S] --file FILE [--force] [--verify] [--json]
       vintrelle-flash --device PATH --device PATH... [--speed S] --file FILE
                       [--force] [--verify] [--json]
       vintrelle-flash --watch [--speed S] --file FILE [--force] [--verify]
                       [--json] [--record FILE]
       vintrelle-flash --history [--last N] [--csv | --json] [--record FILE]

Replaces the firmware of a Tarrowline Vintrelle modem. Without arguments the
window opens. With arguments the program runs in the terminal, without a
display: the same discovery, the same flash run and the same event lines as
the window's.

)") + optionLines() + R"(
Without VINTRELLE_COMn set, COM1 to COM4 stand for the serial ports found:
USB serial adapters first, by their names in /dev/serial/by-id/, then the
ttys with a device behind them without such a name: ttyACM*, ttyUSB*, those
of other drivers (ttyAMA*, ttymxc*, ...), then ttyS* ports with a UART behind
them. The machine's console and ports another program holds open are left
out (--list and --ports say so); --all never touches them. $VINTRELLE_COMn,
when set, pins COMn to its device, also such a port; the ports found take
the numbers left free. $VINTRELLE_SERIAL_ROOT, when set, is where the ports are
looked for instead of the machine's folders: <root>/dev,
<root>/dev/serial/by-id and <root>/sys/class/tty. The event lines go to
standard output; while the file goes out a progress line follows them (on a
terminal it updates itself; elsewhere a line every 5 seconds). Errors go to
standard error. Ctrl-C, SIGTERM or SIGHUP (the terminal closed) ends a run
where it is: a running wait ends, the transfer stops, the port is closed and
restored. A run ended during the upload leaves the modem in its boot loader
with part of the firmware; the next probe restarts it. Every run that brought
the modem into its boot loader ends with its restart ("ATGM"); the result line
says where the modem was left when it is not running its code.

The flash record: every flash that touched a modem (from the first command
of flash mode on, whatever came of it) adds one line, a JSON object, to
$XDG_STATE_HOME/vintrelle-flash/flashes.jsonl
(~/.local/state/vintrelle-flash/flashes.jsonl when XDG_STATE_HOME is not
set), to $VINTRELLE_RECORD when it is set, or to --record FILE: when it
started and ended, host, user, version, front end, port, device, adapter
(its /dev/serial/by-id name), the modem's identification before and after,
the file, its size and SHA-256, the speed, verdict, restart, result, exit
status and seconds. The window keeps the same record. Each line is appended
whole, so that many runs and stations can share one file. A record that
cannot be written does not change a run's result: a line on standard error
says why, and --json's result says "recorded": false.

Exit status:
  0    the boot loader reported success ("Program was successful") and
       the modem's code started ("Starting Modem Code");
       --list: a modem of the family was found (each line names the modem
       as it called itself); --ports: the ports were listed
  1    the run stopped on an unexpected error (its message is on stderr),
       such as too little memory or a thread that could not start;
       standard output could not be written (a full disk, a closed pipe):
       after a flash, stderr says so and what the run came to, whatever
       the modem's result; --all: the ports' folders could not be made
       (a link, a file or another user's folder in their place, a folder
       that takes nothing new, the devices' own folder), nothing was
       started
  2    bad arguments; nothing was opened
  3    the port could not be opened, failed while in use, or was lost
       (the adapter unplugged)
  4    no Tarrowline Vintrelle modem on the port (--list: on any port)
  5    the modem refused flash mode, or its boot loader did not get ready
       for the file (the modem is restarted all the same)
  6    the upload did not complete
  7    the boot loader reported the flash not successful
       ("No RX data timeout")
  8    no verdict from the boot loader within 10 seconds
  9    the firmware file is not valid Intel HEX (the first problem, its
       line and the count of further problems are on stderr); nothing was
       opened. --force sends it anyway
  10   flashed, but the modem's code did not start: the boot loader
       reported success, and the restart's reply was "Corrupt", "OK", none,
       or the port was lost
  11   --verify: flashed and restarted, but the modem did not come back:
       the probe after the restart found no answer, another device, or
       the boot loader
  130  interrupted by Ctrl-C (SIGINT); 143 by SIGTERM; 129 by SIGHUP

--all and several --device: 0 only when every modem of the family found
was flashed (and, with --verify, came back); 4 when no port held one;
otherwise the most serious status among the ports, in this order, most
serious first: 1, 129, 130, 143, 2, 9, 6, 3, 7, 8, 5 whose modem was left in
its boot loader or unknown, 10, 11, 5. A run killed before its end is told by
the last stage it reported ("killed during the upload: left in its boot
loader with part of the firmware"). Ports without a modem of the family (4)
do not fail the run. Ctrl-C, SIGTERM or SIGHUP is passed on to every port's
run; each ends as a single run does and the summary shows what each reached
(exit status 130, 143, 129).

--watch: 0 when every modem of the family plugged in was flashed (and, with
--verify, came back), also when none was; otherwise the most serious status
among its runs, in the order of --all; 130, 143 or 129 only when the signal
that ended the station cut a run short.
)";
}

} // namespace vf::cli
