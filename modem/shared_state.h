#pragma once
// The whole state of the running program besides its controls: the
// sequencer's state and what discovery learned about each port. The window
// and the modem dialogue share one instance by reference.
#include <array>
#include <cstdint>

namespace vf {

// Codes of the sequencer's state.
namespace rs {
constexpr uint16_t Scan = 0;
constexpr uint16_t ProbeCom1 = 1; // 1..4 probe COM1..COM4
constexpr uint16_t Summary = 5;
constexpr uint16_t Idle = 20;
constexpr uint16_t FlashChecks = 25;
constexpr uint16_t Upload = 30;
constexpr uint16_t Verdict = 40;
constexpr uint16_t Completion = 99;
} // namespace rs

struct SharedState {
    uint16_t RunState = rs::Scan;
    uint8_t ModemsFound = 0;
    uint8_t SelectedPort = 0;     // 0 = none, else COM1..COM4
    uint16_t ProbePortNumber = 0; // the port the running probe works on
    // Indexed by COM number 1..4; entry 0 is unused.
    std::array<bool, 5> PortPresent{};
    std::array<bool, 5> PortIdentified{};
    std::array<bool, 5> PortCodeCorrupt{};

    // RunState, ModemsFound, SelectedPort and the twelve flags, together.
    void resetDiscovery()
    {
        RunState = rs::Scan;
        ModemsFound = 0;
        SelectedPort = 0;
        PortPresent.fill(false);
        PortIdentified.fill(false);
        PortCodeCorrupt.fill(false);
    }
};

} // namespace vf
