/*
 * Builds the list of words each JSON field may hold by reading the tables that define those words,
 * so a word added to one of these tables appears here by itself. A new table has to be added to
 * jsonVocabulary by hand.
 */
#include "json_words.h"

#include "flash_stage_text.h"
#include "modem_state_text.h"
#include "port_listing.h"

#include "app/control/flash_record.h"
#include "app/control/run_result.h"

#include <algorithm>
#include <type_traits>

namespace vf::cli {

namespace {

// Takes both kinds of table: plain strings, as kEventWords, and rows with a `word` member.
template <class Words>
std::vector<std::string> wordsOf(const Words &table)
{
    std::vector<std::string> words;
    for (const auto &row : table) {
        std::string word;
        if constexpr (std::is_convertible_v<decltype(row), const char *>)
            word = row;
        else
            word = row.word;
        // Two values may share a word: Refused and NoReply are both "refused" in kFlashModeWords,
        // which is listed once, at its first place.
        if (std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
    }
    return words;
}

} // namespace

// "result" has several entries, so a field name is no unique key here.
std::vector<JsonField> jsonVocabulary()
{
    return {
        {"event", wordsOf(kEventWords)},
        {"command", wordsOf(kCommandWords)},
        // The flash's result object; the objects of --list and of --verify's
        // probes say it as their "result".
        {"probe", wordsOf(kProbeResultWords)},
        {"result", wordsOf(kProbeResultWords)},
        {"result", {kLeftOutResult}},
        {"flash_mode", wordsOf(kFlashModeWords)},
        {"verdict", wordsOf(kVerdictWords)},
        {"restart", wordsOf(kRestartWords)},
        {"modem_state", wordsOf(kModemStateWords)},
        {"stage", wordsOf(kStageWords)},
        // A rack's summary rows and the flash record.
        {"result", wordsOf(kRunResultWords)},
        {"front_end", wordsOf(kFrontEndWords)},
        {"left_out", wordsOf(kLeftOutWords)},
        {"claim", wordsOf(kClaimWords)},
    };
}

} // namespace vf::cli
