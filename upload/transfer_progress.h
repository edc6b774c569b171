#pragma once
// Progress figures of the transfer in progress, its status codes, and the
// names of its settings. Read by the status window.
#include "transfer_result.h"

#include <cstdint>
#include <string>

namespace vf {

// Modes of the transfer component; only plain text (Ascii) is used.
enum ProtocolType : int {
    ptNoProtocol = 0, ptXmodem, ptXmodemCRC, ptXmodem1K, ptXmodem1KG, ptYmodem,
    ptYmodemG, ptZmodem, ptKermit, ptAscii, ptBPlus,
};

enum BlockCheckMethod : int {
    bcmNone = 0, bcmChecksum = 1, bcmChecksum2 = 2, bcmCrc16 = 3, bcmCrc32 = 4, bcmCrcKermit = 5,
};

namespace transfer {
constexpr uint16_t kBlockLength = 8191;   // most bytes handed to the line at once
constexpr int kFileBufferSize = 8192;     // the file is read through this buffer
constexpr int kMaxNameLength = 79;        // fileName and fileMask, as a DOS path
constexpr int32_t kDefaultTransmitTimeout = 1092; // ticks, about 60 s
constexpr int32_t kDefaultStatusInterval = 18;    // ticks, about 1 s
constexpr int kDefaultOverhead = 20;

// Status codes (text of status n is statusText(n)).
constexpr int16_t psOK = 0;
constexpr int16_t psCancelRequested = 13;
constexpr int16_t psEndFile = 14;
} // namespace transfer

struct TransferProgress {
    int32_t fileSize = 0;      // bytes, taken when the file is opened
    int32_t bytesSent = 0;     // bytes handed to the line's transmit queue
    uint16_t blockLength = transfer::kBlockLength;
    int32_t elapsedTicks = 0;  // ticks since the file was opened
    int16_t status = transfer::psOK;
    TransferResult result = TransferResult::Sent; // until the first error (or Cancel)
    int16_t inProgress = 0;    // 1 from the first status report to the last
    uint16_t lineRate = 0;     // characters per second of the line
    uint16_t blockErrors = 0;  // always 0 in plain-text mode
    uint16_t totalErrors = 0;
    std::string fileName;      // path of the file being sent, once found
};

// Text of a status code 0..23; "" for any other value.
std::string statusText(int status);

} // namespace vf
