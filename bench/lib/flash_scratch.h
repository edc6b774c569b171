#pragma once
// The scratch folder of the benchmarks that run the real program against
// simulated modems: a fresh folder under /tmp holding the firmware file.
#include <cstdint>
#include <optional>
#include <string>

namespace vf::bench {

struct FlashScratch {
    std::string root;     // the folder; fw.hex is in it
    std::string firmware; // what fw.hex holds
};

// A folder /tmp/PREFIX-XXXXXX with fw.hex: valid Intel HEX of `size` random
// data bytes (the terminal checks the file before the probe and sends only a
// file that passes). The programs started from now on keep their flash
// record in PREFIX-XXXXXX/state ($XDG_STATE_HOME). Nothing, with the reason on standard error, when the
// folder or the file cannot be made.
std::optional<FlashScratch> makeFlashScratch(const std::string &prefix, uint64_t size);

} // namespace vf::bench
