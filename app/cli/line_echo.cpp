#include "line_echo.h"

#include <cstdio>

namespace vf::cli {

void LineEcho::add(bool sent, const uint8_t *chars, size_t n)
{
    if (sent != sent_) {
        flush();
        sent_ = sent;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = chars[i];
        if (c == '\r' || c == '\n') {
            flush();
            continue;
        }
        if (c >= 0x20 && c < 0x7f) {
            pending_ += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            pending_ += hex;
        }
        if (pending_.size() >= kMaxLine)
            flush();
    }
}

void LineEcho::flush()
{
    if (pending_.empty())
        return;
    out_ << "vintrelle-flash: " << (sent_ ? "sent: " : "received: ") << pending_ << '\n';
    out_.flush();
    pending_.clear();
}

} // namespace vf::cli
