#include "visible_text.h"

#include <cstdint>
#include <cstdio>

namespace vf::cli {

namespace {

void putEscaped(std::string &out, const char *format, unsigned code)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, format, code);
    out += buf;
}

uint8_t byteAt(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

// The length of the valid UTF-8 sequence of more than one byte that starts
// at `i`, or 0 when none does there.
size_t utf8Length(std::string_view text, size_t i)
{
    const uint8_t lead = byteAt(text, i);
    size_t n = 0;
    uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    uint32_t code = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const uint8_t b = byteAt(text, i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (b & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string visibleText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = byteAt(text, i);
        if (c < 0x20 || c == 0x7F) {
            putEscaped(out, "\\x%02x", c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (const size_t n = utf8Length(text, i); n > 0) {
            // U+0080..U+009F: a terminal in UTF-8 obeys them.
            if (c == 0xC2 && byteAt(text, i + 1) <= 0x9F)
                putEscaped(out, "\\u%04x", byteAt(text, i + 1));
            else
                out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // A byte that is no UTF-8 (another locale's text): kept, but not
        // one of the C1 range, which an 8-bit terminal obeys.
        if (c <= 0x9F)
            putEscaped(out, "\\x%02x", c);
        else
            out += static_cast<char>(c);
        ++i;
    }
    return out;
}

} // namespace vf::cli
