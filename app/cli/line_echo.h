#pragma once
// The terminal's -v: what goes over the line, as the character trace records
// it, shown as lines on standard error: "sent: ATI3", "received: OK". A line
// ends at CR or LF, when the direction changes, and at kMaxLine characters;
// characters that are not printable are shown as <0D>.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace vf::cli {

class LineEcho {
public:
    static constexpr size_t kMaxLine = 200;

    explicit LineEcho(std::ostream &out) : out_(out) {}
    ~LineEcho() { flush(); }
    LineEcho(const LineEcho &) = delete;
    LineEcho &operator=(const LineEcho &) = delete;

    void add(bool sent, const uint8_t *chars, size_t n);
    // Shows what is pending as a line of its own.
    void flush();

private:
    std::ostream &out_;
    std::string pending_;
    bool sent_ = true;
};

} // namespace vf::cli
