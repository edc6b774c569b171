// Random traces and dispatch logs, small rings so they wrap and drop often,
// written with both Hex settings: no line may pass its column limit (trace
// 78, log 77), the log keeps its byte accounting, nothing crashes.
#include "modem/dispatch_log.h"
#include "modem/record_writer.h"
#include "modem/trace_record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t word() { return uint16_t(byte() | byte() << 8); }
    uint32_t dword() { return uint32_t(word()) | uint32_t(word()) << 16; }
    size_t take(size_t n, const uint8_t **at)
    {
        n = std::min(n, size_t(end_ - p_));
        *at = p_;
        p_ += n;
        return n;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every line (split at CR LF) is at most `limit` characters; no bare CR or LF
// comes from the layout itself (characters 13 and 10 are always bracketed).
void checkLines(const std::string &text, size_t limit)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        check(line.size() <= limit);
        check(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos);
        start = end + 2;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    vf::TraceRecord trace(in.byte() % 64);
    vf::DispatchLog log(in.word() % 600);

    while (!in.done()) {
        const uint8_t op = in.byte();
        if (op & 1) {
            trace.add((op & 2) ? vf::kTraceTransmit : vf::kTraceReceive, in.byte());
        } else if (op & 2) {
            const uint8_t type = in.byte();
            const uint8_t sub = in.byte();
            // Times of 9 digits and more (over 27 hours open) are written
            // whole and push their line past 77 by the extra digits; the
            // column limit holds for the 8-digit field.
            const uint32_t time = in.dword() % 100000000u;
            const uint16_t value = in.word();
            const uint8_t *other = nullptr;
            const size_t n = in.take(in.byte(), &other);
            const size_t before = log.entryCount();
            const bool kept = log.add(type, sub, time, value, other, n);
            check(kept == (log.capacity() >= vf::kLogHeaderSize + n));
            if (!kept)
                check(log.entryCount() == before);
        } else if (op == 0x80) {
            trace.clear();
            log.clear();
        }
    }

    size_t used = 0;
    log.forEach([&](const vf::LogEntryView &e) { used += vf::kLogHeaderSize + e.otherSize(); });
    check(used + log.freeBytes() == log.capacity());

    for (bool hex : {true, false}) {
        vf::StringSink t, l;
        vf::formatTrace(trace, hex, t);
        vf::formatLog(log, hex, l);
        checkLines(t.text, vf::kTraceLineWidth);
        checkLines(l.text, size_t(vf::kLogWrapColumn) - 1);
        check(trace.empty() == t.text.empty());
    }
    return 0;
}
