#pragma once
// What discovery learned about the four ports, and the port a flash run
// works on. The probe writes it, the flash-mode dialogue reads it; the
// sequencer resets it with every new discovery.
#include <array>
#include <cstdint>

namespace vf {

struct DiscoveryState {
    uint8_t modemsFound = 0;
    uint8_t selectedPort = 0;     // 0 = none, else COM1..COM4
    uint16_t probePortNumber = 0; // the port the running probe works on
    // Indexed by COM number 1..4; entry 0 is unused.
    std::array<bool, 5> portPresent{};
    std::array<bool, 5> portIdentified{};
    std::array<bool, 5> portCodeCorrupt{};

    // modemsFound, selectedPort and the twelve flags, together.
    void reset()
    {
        modemsFound = 0;
        selectedPort = 0;
        portPresent.fill(false);
        portIdentified.fill(false);
        portCodeCorrupt.fill(false);
    }
};

} // namespace vf
