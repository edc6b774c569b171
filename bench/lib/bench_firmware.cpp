/*
 * Builds a repeatable payload, overwriting seeded random bytes with control characters.
 */
#include "bench_firmware.h"

#include "support/test_helpers.h"

namespace vf::bench {

std::string benchFirmware(size_t size)
{
    std::string bytes = test::randomFirmware(static_cast<int>(size), 20240611).toStdString();
    // The bound keeps all three writes inside: size 4096 plants at 0 and at 4093 to 4095.
    for (size_t i = 0; i + 2 < size; i += 4093) {
        bytes[i] = '\r';
        bytes[i + 1] = '\n';
        bytes[i + 2] = 26;
    }
    return bytes;
}

} // namespace vf::bench
