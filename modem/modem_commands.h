#pragma once
// The modem's command set as this system uses it: every command with the
// replies it waits for and how long, in one place. Limits are in 55 ms ticks.
#include <cstdint>
#include <string_view>

namespace vf::cmd {

// Every command is its characters followed by a carriage return.
constexpr std::string_view kAt = "AT\r";             // anyone there?
constexpr std::string_view kAtI3 = "ATI3\r";         // identification
constexpr std::string_view kAtGm = "ATGM\r";         // boot loader: start the modem code
constexpr std::string_view kAtGBoot5 = "ATGBOOT5\r"; // command mode: enter the boot loader
constexpr std::string_view kAtProg = "AT{A}\r";      // boot loader: a firmware file follows

// Reply lists: the patterns a wait takes ("^" between them, letters compared
// without regard to case), each with the enum that names its replies in the
// list's order, so that the number a wait returns is read by name. Each
// enum's None (0) is no reply: the limit ran out, the program asked its
// waits to end, or the device went away.
template <class Answer>
struct ReplyList {
    std::string_view patterns;
};

constexpr int patternCount(std::string_view patterns)
{
    int n = 1;
    for (const char c : patterns)
        n += c == '^' ? 1 : 0;
    return n;
}

// Waits on `line` for one reply of `list`, up to `limitTicks` ticks.
template <class Answer, class Line>
Answer awaitAnswer(Line &line, ReplyList<Answer> list, int32_t limitTicks)
{
    return static_cast<Answer>(line.waitForReplies(list.patterns, limitTicks));
}

// "AT": who is there.
enum class AtAnswer { None, CommandMode, BootLoader };
constexpr ReplyList<AtAnswer> kAnswersToAt{"OK^Boot>"};
static_assert(patternCount(kAnswersToAt.patterns) == 2);

// "ATGM" to a modem the probe found in its boot loader.
enum class ProbeRestartAnswer { None, CodeStarts, CodeCorrupt };
constexpr ReplyList<ProbeRestartAnswer> kAnswersToProbeRestart{"Starting Modem Code^Corrupt"};
static_assert(patternCount(kAnswersToProbeRestart.patterns) == 2);

// "ATI3": the family's name, or a boot loader's prompt.
enum class IdentAnswer { None, OfTheFamily, BootLoader };
constexpr ReplyList<IdentAnswer> kAnswersToIdent{"Vintrelle^Boot>"};
static_assert(patternCount(kAnswersToIdent.patterns) == 2);

// "ATGBOOT5": refused, or the boot loader's prompt.
enum class BootAnswer { None, Refused, BootLoader };
constexpr ReplyList<BootAnswer> kAnswersToBoot{"ERROR^Boot>"};
static_assert(patternCount(kAnswersToBoot.patterns) == 2);

// "AT{A}": refused, or ready for the file.
enum class ProgAnswer { None, Refused, ReadyForFile };
constexpr ReplyList<ProgAnswer> kAnswersToProg{"ERROR^Prog HEX"};
static_assert(patternCount(kAnswersToProg.patterns) == 2);

// The boot loader's verdict once the file has stopped coming.
enum class VerdictAnswer { None, Successful, GaveUp };
constexpr ReplyList<VerdictAnswer> kVerdicts{"Program was successful^No RX data timeout"};
static_assert(patternCount(kVerdicts.patterns) == 2);

// What a boot loader says once it no longer takes the file: either verdict,
// or its prompt. Heard while the file is still going out, it means that the
// rest would reach its command mode (the upload stops there).
constexpr std::string_view kLoaderStoppedReplies = "Program was successful^No RX data timeout^Boot>";

// "ATGM" after the verdict: still in command mode, starting, or corrupt.
enum class RestartAnswer { None, CommandMode, Starting, Corrupt };
constexpr ReplyList<RestartAnswer> kAnswersToRestart{"OK^Starting^Corrupt"};
static_assert(patternCount(kAnswersToRestart.patterns) == 3);

constexpr int32_t kTicks2s = 36;
constexpr int32_t kTicks3s = 54;
constexpr int32_t kTicks10s = 182;

// Pauses, in milliseconds.
constexpr uint16_t kPauseShort = 100;
constexpr uint16_t kPauseStart = 800;
constexpr uint16_t kPauseVerdict = 1000;

} // namespace vf::cmd
