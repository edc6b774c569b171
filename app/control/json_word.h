#pragma once
// The words JSON carries for the values of a closed set (a verdict, a
// modem's state, a run's result): each set is a table of its values and
// their words, read both ways, so that a word is written and read back in
// one place. Every word is in one style, snake_case ("not_successful",
// "boot_loader"); human sentences go into fields of their own ("text",
// "message").
#include <cstddef>
#include <optional>
#include <string_view>

namespace vf {

template <class Value>
struct JsonWord {
    Value value;
    const char *word;
};

// The word of `value`; the table's first word when it lists no such value.
template <class Value, size_t N>
constexpr const char *jsonWordOf(const JsonWord<Value> (&table)[N], Value value)
{
    for (const JsonWord<Value> &row : table) {
        if (row.value == value)
            return row.word;
    }
    return table[0].word;
}

// The value a word names (the first one, where values share a word); none
// for a word the table does not list.
template <class Value, size_t N>
constexpr std::optional<Value> valueOfJsonWord(const JsonWord<Value> (&table)[N], std::string_view word)
{
    for (const JsonWord<Value> &row : table) {
        if (word == row.word)
            return row.value;
    }
    return std::nullopt;
}

} // namespace vf
