// Any bytes, checked whole (both passes when the records jump back) and
// again in pieces whose sizes come from the
// fuzzer (first input byte: a seed for the cuts). Oracles:
//  - nothing crashes or hangs, whatever the bytes;
//  - the verdict, first problem, count and size are the same in any cutting;
//  - the result is coherent: passed exactly when there is no problem text;
//    a failure names a line from 1 to one past the last line; every text is
//    one sentence ending in '.'.
#include "upload/intel_hex_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

vf::FirmwareCheckResult onePass(vf::IntelHexCheck &check, std::string_view bytes, uint32_t seed)
{
    size_t at = 0;
    while (at < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        // Mostly short pieces (cuts inside digit pairs, CR LF and records),
        // now and then an empty one or a long one.
        const size_t piece = (seed >> 16) % 9 == 0 ? (seed >> 8) % 700 : (seed >> 16) % 5;
        check.feed(bytes.substr(at, piece));
        at += piece;
    }
    return check.finish();
}

// Both passes, as the file check runs them.
vf::FirmwareCheckResult inPieces(std::string_view bytes, uint32_t seed)
{
    vf::IntelHexCheck stream;
    const vf::FirmwareCheckResult first = onePass(stream, bytes, seed);
    if (!stream.jumpedBack())
        return first;
    vf::IntelHexCheck image(vf::IntelHexCheck::Mode::KeepImage);
    return onePass(image, bytes, seed * 7u);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t seed = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);

    const vf::FirmwareCheckResult r = vf::checkIntelHex(bytes);

    check(inPieces(bytes, seed) == r);
    check(inPieces(bytes, seed ^ 0xA5A5u) == r);

    check(r.size == bytes.size());
    check(r.passed == r.first.text.empty());
    check(r.passed == (r.first.line == 0));
    if (r.passed) {
        check(r.furtherProblems == 0);
    } else {
        uint64_t lines = 1;
        for (size_t i = 0; i < bytes.size(); ++i)
            lines += bytes[i] == '\n' ? (i == 0 || bytes[i - 1] != '\r') : bytes[i] == '\r';
        check(r.first.line >= 1 && r.first.line <= lines + 1);
        check(r.first.text.back() == '.');
        check(r.furtherProblems <= lines);
    }
    return 0;
}
