#pragma once
// Frames a modem's reply by its content: characters go in one at a time, the
// number of the pattern they complete comes out. No port, no clock.
#include "platform/ascii.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vf {

class ReplyMatcher {
public:
    static constexpr size_t kMaxPatterns = 127;

    // `list` holds the patterns separated by `separator`. A separator at the
    // very end starts no further pattern; once the 127th pattern has begun the
    // rest of the list, separators included, belongs to it.
    ReplyMatcher(std::string_view list, char separator = '^', bool ignoreCase = true);

    // Offers one received character to every pattern in list order. Returns
    // the 1-based number of the first pattern it completes, 0 if none.
    int offer(uint8_t c);

    size_t patternCount() const { return patterns_.size(); }
    const std::string &pattern(size_t i) const { return patterns_[i].text; }

    static uint8_t fold(uint8_t c) { return upperAscii(c); }

private:
    struct Pattern {
        std::string text; // folded when ignoring case
        size_t matched = 0;
    };
    std::vector<Pattern> patterns_;
    bool ignoreCase_;
};

} // namespace vf
