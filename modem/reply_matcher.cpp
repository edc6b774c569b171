#include "reply_matcher.h"

namespace vf {

ReplyMatcher::ReplyMatcher(std::string_view list, char separator, bool ignoreCase)
    : ignoreCase_(ignoreCase)
{
    if (list.empty())
        return;
    std::string current;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == separator && patterns_.size() + 1 < kMaxPatterns) {
            patterns_.push_back(Pattern{current, 0});
            current.clear();
            if (i + 1 == list.size())
                return; // a trailing separator starts no pattern
            continue;
        }
        current.push_back(ignoreCase_ ? static_cast<char>(fold(static_cast<uint8_t>(c))) : c);
    }
    patterns_.push_back(Pattern{current, 0});
}

int ReplyMatcher::offer(uint8_t c)
{
    if (ignoreCase_)
        c = fold(c);
    for (size_t i = 0; i < patterns_.size(); ++i) {
        Pattern &p = patterns_[i];
        if (p.text.empty())
            continue; // an empty pattern never completes
        if (static_cast<uint8_t>(p.text[p.matched]) == c) {
            if (++p.matched == p.text.size()) {
                p.matched = 0; // a matcher offered more after a hit starts that pattern afresh
                return static_cast<int>(i + 1);
            }
        } else {
            // A mismatch restarts the pattern at its beginning, or just after
            // its first character when this character is that one.
            p.matched = (static_cast<uint8_t>(p.text[0]) == c) ? 1 : 0;
        }
    }
    return 0;
}

} // namespace vf
