#pragma once
// The terminal's -v: what goes over the line, shown as lines on standard
// error: "sent: ATI3", "received: Tarrowline Vintrelle 33.6 v2.14". What was
// sent is shown as the driver takes it, what was received as the device gave
// it (also what no wait ever took: the rest of a reply line after the text a
// wait looked for). Each direction collects its own line, which ends at CR or
// LF and at kMaxLine characters; what was sent also ends when the modem
// answers, so a command without a line end still stands on its own. Sending
// never cuts a reply still arriving. Characters that are not printable are
// shown as <0D>.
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
    // Shows what is pending in each direction as a line of its own.
    void flush();

private:
    void show(bool sent);

    std::ostream &out_;
    std::string sentLine_;
    std::string receivedLine_;
};

} // namespace vf::cli
