#pragma once
// Valid Intel HEX images of a chosen size, built record by record with their
// checksums: for the firmware check's tests and its benchmark (which includes
// this header, so it stays header-only and free of test libraries).
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace vf::test {

// One record, ':' to checksum, upper-case, without a line end.
inline std::string hexRecord(uint8_t type, uint16_t address, std::string_view data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line = ":";
    uint8_t sum = 0;
    const auto put = [&](uint8_t b) {
        line += kDigits[b >> 4];
        line += kDigits[b & 15];
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address & 0xFF));
    put(type);
    for (char c : data)
        put(static_cast<uint8_t>(c));
    put(static_cast<uint8_t>(-sum));
    return line;
}

// A valid image of at least `size` bytes, handed to sink(std::string_view) in
// pieces of about 64 KiB: 32-byte data records of random bytes, an extended
// linear address record (type 04) before each 64 KiB of addresses, the
// end-of-file record last; every line ends with `eol`.
template <typename Sink>
void writeIntelHex(uint64_t size, std::string_view eol, uint32_t seed, Sink &&sink)
{
    std::mt19937 rng(seed);
    std::string piece;
    uint64_t written = 0;
    uint32_t address = 0;
    const auto line = [&](const std::string &record) {
        piece += record;
        piece += eol;
        if (piece.size() >= 64 * 1024) {
            written += piece.size();
            sink(std::string_view(piece));
            piece.clear();
        }
    };
    while (written + piece.size() < size) {
        if ((address & 0xFFFF) == 0) {
            const char upper[2] = {static_cast<char>(address >> 24), static_cast<char>(address >> 16 & 0xFF)};
            line(hexRecord(4, 0, std::string_view(upper, 2)));
        }
        char data[32];
        for (char &b : data)
            b = static_cast<char>(rng() & 0xFF);
        line(hexRecord(0, static_cast<uint16_t>(address & 0xFFFF), std::string_view(data, sizeof data)));
        address += sizeof data;
    }
    line(hexRecord(1, 0, {}));
    sink(std::string_view(piece));
}

inline std::string intelHexImage(uint64_t size, std::string_view eol = "\r\n", uint32_t seed = 15)
{
    std::string image;
    writeIntelHex(size, eol, seed, [&](std::string_view piece) { image += piece; });
    return image;
}

} // namespace vf::test
