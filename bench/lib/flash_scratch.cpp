/*
 * Creates the folder, generates the image and sets the environment before writing the file. The
 * variables change in this process, so children inherit them. The folder outlives the call;
 * removing it is up to the caller.
 */
#include "flash_scratch.h"

#include "tests/support/intel_hex_writer.h"

#include <cstdio>
#include <fstream>
#include <stdlib.h>
#include <vector>

namespace vf::bench {

std::optional<FlashScratch> makeFlashScratch(const std::string &prefix, uint64_t size)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    FlashScratch s{path.data(), test::intelHexImage(size, "\r\n", 42)};
    // The runs' flash record lines go into the folder too, not into the
    // user's record.
    ::setenv("XDG_STATE_HOME", (s.root + "/state").c_str(), 1);
    ::unsetenv("VINTRELLE_RECORD");
    std::ofstream file(s.root + "/fw.hex", std::ios::binary);
    // Flushing here brings out a late write error, which the destructor would swallow.
    if (!(file << s.firmware) || !file.flush()) {
        std::fprintf(stderr, "cannot write %s/fw.hex\n", s.root.c_str());
        return std::nullopt;
    }
    return s;
}

} // namespace vf::bench
