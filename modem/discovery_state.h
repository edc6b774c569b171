#pragma once
// What discovery learned about the COM ports, and the port a flash run
// works on. The probe writes it, the flash-mode dialogue reads it; the
// sequencer resets it with every new discovery.
#include "platform/com_table.h"

#include <cstdint>

namespace vf {

struct DiscoveryState {
    uint8_t modemsFound = 0;
    uint8_t selectedPort = 0;     // 0 = none, else a COM number
    uint16_t probePortNumber = 0; // the port the running probe works on
    ComTable<bool> portPresent{};
    ComTable<bool> portIdentified{};
    ComTable<bool> portCodeCorrupt{};

    // modemsFound, selectedPort and the flags of every port, together.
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
