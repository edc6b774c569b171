// A pattern list and the characters that arrive, both from the fuzzer's
// bytes. Input layout: flags (bit 0: ignore case, bit 1: the separator is the
// next byte instead of '^'), [separator], list length (0 to 255), the list,
// then the received characters.
//
// Oracles, checked after every character until one completes a pattern (a
// wait ends there):
//  - the patterns rebuild the list: joined with the separator they give the
//    list, less a trailing separator; there are at most 127;
//  - a number returned is 1 to the pattern count, and that pattern's text is
//    exactly the last characters consumed (folded as the matcher folds);
//  - the matcher agrees, character for character, with a plain restatement of
//    the rule (count + 1 on a match, else 1 or 0 by the first character).
#include "modem/reply_matcher.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Reference {
    std::vector<std::string> patterns;
    std::vector<size_t> counts;

    int offer(uint8_t c)
    {
        for (size_t i = 0; i < patterns.size(); ++i) {
            const std::string &p = patterns[i];
            if (p.empty())
                continue;
            if (static_cast<uint8_t>(p[counts[i]]) == c) {
                if (++counts[i] == p.size())
                    return static_cast<int>(i + 1);
            } else {
                counts[i] = static_cast<uint8_t>(p[0]) == c ? 1 : 0;
            }
        }
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const uint8_t flags = next();
    const bool ignoreCase = flags & 1;
    const char separator = (flags & 2) ? static_cast<char>(next()) : '^';
    const size_t listLength = std::min<size_t>(next(), size - std::min(at, size));
    const std::string list(reinterpret_cast<const char *>(data) + at, listLength);
    at += listLength;

    vf::ReplyMatcher matcher(list, separator, ignoreCase);
    const auto fold = [&](uint8_t c) { return ignoreCase ? vf::ReplyMatcher::fold(c) : c; };

    check(matcher.patternCount() <= vf::ReplyMatcher::kMaxPatterns);
    if (list.empty()) {
        check(matcher.patternCount() == 0);
    } else {
        std::string joined;
        for (size_t i = 0; i < matcher.patternCount(); ++i) {
            if (i > 0)
                joined += separator;
            joined += matcher.pattern(i);
        }
        // Folded whole, separators included, as the 127th pattern keeps
        // the separators of the rest of the list and folds them with it.
        std::string folded;
        for (char c : list)
            folded += static_cast<char>(fold(static_cast<uint8_t>(c)));
        for (char &c : joined)
            c = static_cast<char>(fold(static_cast<uint8_t>(c)));
        const char foldedSeparator = static_cast<char>(fold(static_cast<uint8_t>(separator)));
        check(joined == folded || (folded.back() == foldedSeparator && joined + foldedSeparator == folded));
    }

    Reference ref;
    for (size_t i = 0; i < matcher.patternCount(); ++i)
        ref.patterns.push_back(matcher.pattern(i));
    ref.counts.assign(ref.patterns.size(), 0);

    std::string consumed;
    while (at < size) {
        const uint8_t c = data[at++];
        consumed += static_cast<char>(fold(c));
        const int hit = matcher.offer(c);
        check(hit == ref.offer(static_cast<uint8_t>(fold(c))));
        check(hit >= 0 && static_cast<size_t>(hit) <= matcher.patternCount());
        if (hit > 0) {
            const std::string &p = matcher.pattern(static_cast<size_t>(hit - 1));
            check(!p.empty() && consumed.size() >= p.size());
            check(consumed.compare(consumed.size() - p.size(), p.size(), p) == 0);
            break;
        }
    }
    return 0;
}
