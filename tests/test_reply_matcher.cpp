// The reply matcher: pattern splitting, case folding, the restart rule.
#include "modem/reply_matcher.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace test_reply_matcher {

using vf::ReplyMatcher;

namespace {

struct Case {
    const char *name;
    std::string list;
    std::string input;
    bool ignoreCase;
    int expected;        // pattern completed, 0 for none
    // Compared only for rows that expect a pattern. For the others run() reports the whole input
    // length, while the row simply holds 0.
    size_t consumed;     // characters taken up to and including the completing one
};

// Feeds characters until a pattern completes; returns {pattern, consumed}.
std::pair<int, size_t> run(const Case &c)
{
    ReplyMatcher m(c.list, '^', c.ignoreCase);
    for (size_t i = 0; i < c.input.size(); ++i) {
        // The cast hands offer() a byte from 0 to 255 even where char is signed, which the row
        // with \xE4 and \xC4 depends on.
        if (const int hit = m.offer(static_cast<uint8_t>(c.input[i])))
            return {hit, i + 1};
    }
    return {0, c.input.size()};
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class MatcherTable : public ::testing::TestWithParam<Case> {};

TEST_P(MatcherTable, Completes)
{
    const Case &c = GetParam();
    const auto [hit, consumed] = run(c);
    EXPECT_EQ(hit, c.expected) << c.name;
    if (c.expected) {
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

// Two rows fix the restart. With "ab" on "aab", the second a breaks the match but counts as a new
// first character, so b completes at 3. With "aab" on "aaab", the third a likewise leaves one
// character matched, b then fails against the second a, and the result is 0. Empty patterns keep
// their number, so OK in "^OK" is 2.
const Case kCases[] = {
    {"plain OK", "OK^Boot>", "\r\nOK\r\n", true, 1, 4},
    {"second pattern", "OK^Boot>", "\r\nBoot>", true, 2, 7},
    {"lower case reply", "OK^Boot>", "ok", true, 1, 2},
    {"upper case reply to lower pattern", "ok", "OK", true, 1, 2},
    {"case kept without folding", "OK", "ok", false, 0, 0},
    {"only a-z fold", "\xE4", "\xC4", true, 0, 0},
    {"echo of ATGBOOT5 is not Boot>", "ERROR^Boot>", "ATGBOOT5\r", true, 0, 0},
    {"echo then the prompt", "ERROR^Boot>", "ATGBOOT5\r\r\nBoot>\r\n", true, 2, 16},
    {"earlier pattern wins on the same character", "K^OK", "OK", true, 1, 2},
    {"restart after first character", "aab", "aaab", true, 0, 0},
    {"restart to one on first character", "ab", "aab", true, 1, 3},
    {"trailing separator makes no pattern", "OK^", "xx", true, 0, 0},
    {"empty middle pattern never completes", "^OK", "OK", true, 2, 2},
    {"verdict among noise", "Program was successful^No RX data timeout", "##No RX data timeout", true, 2, 20},
    {"pattern across echo and reply", "Vintrelle^Boot>", "ATI3\r\r\nTarrowline Vintrelle 33.6\r\n", true, 1, 27},
};

INSTANTIATE_TEST_SUITE_P(Cases, MatcherTable, ::testing::ValuesIn(kCases));

TEST(ReplyMatcher, SplitsAtMost127Patterns)
{
    std::string list;
    for (int i = 0; i < 130; ++i)
        list += "P" + std::to_string(i) + "^";
    ReplyMatcher m(list);
    ASSERT_EQ(m.patternCount(), 127u);
    // The 127th pattern holds the rest of the list, separators included.
    EXPECT_EQ(m.pattern(126), "P126^P127^P128^P129^");
    // pattern() counts from 0, while offer() numbers from 1 so that 0 can mean no match.
    EXPECT_EQ(m.pattern(0), "P0");
}

TEST(ReplyMatcher, EmptyListHasNoPatterns)
{
    ReplyMatcher m("");
    EXPECT_EQ(m.patternCount(), 0u);
    EXPECT_EQ(m.offer('O'), 0);
}

} // namespace

} // namespace test_reply_matcher
