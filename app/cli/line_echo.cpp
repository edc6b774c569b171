/*
 * Turns the bytes of each direction into labelled lines: add() fills that direction's string, and
 * show() writes it out and empties it, so showing twice prints nothing more.
 */
#include "line_echo.h"

#include <cstdio>

namespace vf::cli {

void LineEcho::add(bool sent, const uint8_t *chars, size_t n)
{
    if (n == 0)
        return;
    if (!sent)
        show(true);
    std::string &line = sent ? sentLine_ : receivedLine_;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = chars[i];
        if (c == '\r' || c == '\n') {
            // After CR LF the LF finds the string already empty, so no blank line appears.
            show(sent);
            continue;
        }
        if (c >= 0x20 && c < 0x7f) {
            line += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            line += hex;
        }
        // Checked after the append, so an escape is never split: 199 characters plus "<1B>" show
        // as 203.
        if (line.size() >= kMaxLine)
            show(sent);
    }
}

void LineEcho::flush()
{
    show(true);
    show(false);
}

void LineEcho::show(bool sent)
{
    std::string &line = sent ? sentLine_ : receivedLine_;
    if (line.empty())
        return;
    out_ << "vintrelle-flash: " << (sent ? "sent: " : "received: ") << line << '\n';
    out_.flush();
    line.clear();
}

} // namespace vf::cli
