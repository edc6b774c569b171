#pragma once
// What discovery learned about the four ports, and the port a flash run
// works on. The probe writes it, the flash-mode dialogue reads it; the
// sequencer resets it with every new discovery.
#include <array>
#include <cstdint>

namespace vf {

struct DiscoveryState {
    uint8_t ModemsFound = 0;
    uint8_t SelectedPort = 0;     // 0 = none, else COM1..COM4
    uint16_t ProbePortNumber = 0; // the port the running probe works on
    // Indexed by COM number 1..4; entry 0 is unused.
    std::array<bool, 5> PortPresent{};
    std::array<bool, 5> PortIdentified{};
    std::array<bool, 5> PortCodeCorrupt{};

    // ModemsFound, SelectedPort and the twelve flags, together.
    void reset()
    {
        ModemsFound = 0;
        SelectedPort = 0;
        PortPresent.fill(false);
        PortIdentified.fill(false);
        PortCodeCorrupt.fill(false);
    }
};

} // namespace vf
