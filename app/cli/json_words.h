#pragma once
// Every enumerated value the terminal face writes in JSON, by field: the
// list the README's table of JSON values and the manual page follow (a test
// holds both to it). Each field's words come from the very table its values
// are written with; they are all snake_case (json_word.h).
#include "app/control/flash_run_outcome.h"
#include "app/control/json_word.h"

#include <string>
#include <vector>

namespace vf::cli {

// "flash_mode": bringing the modem into its boot loader. Silence is a
// refusal too, as it always was here; what it leaves the modem in is the
// result's "modem_state".
inline constexpr JsonWord<FlashModeResult> kFlashModeWords[] = {
    {FlashModeResult::BootLoader, "boot_loader"},
    {FlashModeResult::Refused, "refused"},
    {FlashModeResult::NoReply, "refused"},
    {FlashModeResult::LineFailed, "line_failed"},
    {FlashModeResult::PortLost, "port_lost"},
};

// What each object is ("event"), and what a result or a summary is of
// ("command").
inline constexpr const char *kEventWords[] = {"log",    "progress", "error",   "notice",    "verify",
                                              "port",   "result",   "summary", "stage",     "plugged",
                                              "unplugged"};
inline constexpr const char *kCommandWords[] = {"flash", "list", "ports", "all", "watch"};

// One field's words. A field that holds other words in other objects
// ("result") has an entry for each.
struct JsonField {
    std::string field;
    std::vector<std::string> words; // each once, in the order of its table
};
std::vector<JsonField> jsonVocabulary();

} // namespace vf::cli
