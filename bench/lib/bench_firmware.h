#pragma once
// The firmware the upload benchmarks send.
#include <cstddef>
#include <string>

namespace vf::bench {

// `size` random bytes (the tests' generator, a fixed seed) with what must go
// out untranslated planted every 4093 bytes: CR, LF, Ctrl-Z.
std::string benchFirmware(size_t size);

} // namespace vf::bench
