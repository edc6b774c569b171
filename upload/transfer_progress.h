#pragma once
// Progress figures of the transfer in progress, its state and its limits.
// Read by the status window.
#include "transfer_result.h"

#include <cstdint>
#include <string>

namespace vf {

namespace transfer {
constexpr uint16_t kBlockLength = 8191;   // most bytes handed to the line at once
constexpr int kFileBufferSize = 8192;     // the file is read through this buffer
constexpr int kMaxNameLength = 79;        // fileName and fileMask, as a DOS path
// Longest wait, in ticks, for room for the next block and for the drain
// (about 60 s).
constexpr int32_t kTransmitTimeout = 1092;
// Period of the status reports while the transfer waits, in ticks (about 1 s).
constexpr int32_t kStatusInterval = 18;
// Bytes the status figures count for each block besides the file's own.
constexpr int kBlockOverhead = 20;
} // namespace transfer

// Where the transfer stands, as the status window's "Status:" says it.
enum class TransferState {
    Ok,              // "OK": under way, or ended without reaching the end
    CancelRequested, // "Cancel requested"
    AtEndOfFile,     // "At end of file": the last byte has left the wire
};

struct TransferProgress {
    int32_t fileSize = 0;      // bytes, taken when the file is opened
    int32_t bytesSent = 0;     // bytes handed to the line's transmit queue
    uint16_t blockLength = transfer::kBlockLength;
    int32_t elapsedTicks = 0;  // ticks since the file was opened
    TransferState state = TransferState::Ok;
    TransferResult result = TransferResult::Sent; // until the first error (or Cancel)
    bool inProgress = false;   // from the first status report to the last
    uint16_t lineRate = 0;     // characters per second of the line
    std::string fileName;      // path of the file being sent, once found
    // What the receiver said when it stopped taking the file (ReceiverAnswered);
    // bytesSent then counts only what the device had by that moment.
    std::string receiverAnswer;
};

// What the status window's "Status:" says for `state`.
std::string stateText(TransferState state);

} // namespace vf
