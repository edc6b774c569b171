#include "transfer_progress.h"

#include <array>

namespace vf {

std::string statusText(int status)
{
    // Plain-text sending uses 0, 13 and 14; the rest belong to the other modes
    // of the transfer component and are listed so every status has its text.
    static const std::array<const char *, 24> texts = {
        "OK",                            // 0
        "Protocol handshake in progress", // 1
        "Invalid data block received",   // 2
        "Wrong block number received",   // 3
        "Duplicate block received",      // 4
        "Block check error",             // 5
        "Block transferred",             // 6
        "Long block received",           // 7
        "Block too short",               // 8
        "Timed out waiting for data",    // 9
        "Timed out waiting for handshake", // 10
        "Timed out waiting for block",   // 11
        "Timed out waiting for acknowledge", // 12
        "Cancel requested",              // 13
        "At end of file",                // 14
        "Resyncing with sender",         // 15
        "Skipping file",                 // 16
        "Failed to allocate memory",     // 17
        "Failed to open file",           // 18
        "File rejected by receiver",     // 19
        "Protocol error",                // 20
        "Bad packet length",             // 21
        "Bad character received",        // 22
        "Remote cancel",                 // 23
    };
    if (status < 0 || status >= static_cast<int>(texts.size()))
        return std::string();
    return texts[static_cast<size_t>(status)];
}

} // namespace vf
