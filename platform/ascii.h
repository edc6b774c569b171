#pragma once
// Upper case for the ASCII letters only. Names and replies are byte strings
// that may hold other encodings; the protocol and the DOS-style names fold
// a to z and nothing else.
#include <cstdint>
#include <string>

namespace vf {

// Ctrl-Z, the end-of-file mark of DOS text files: the check stops at it, and
// the transfer pads a short last block with it.
constexpr uint8_t kCtrlZ = 0x1A;

constexpr char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr uint8_t upperAscii(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

inline std::string upperAscii(std::string text)
{
    for (char &c : text)
        c = upperAscii(c);
    return text;
}

} // namespace vf
