#pragma once
// The figures and texts of the transfer status window, computed from what the
// transfer reports. Pure: no widgets, no clock, no locale.
#include "transfer_progress.h"

#include <cstdint>
#include <string>

namespace vf {

class ProtocolView;

// Everything the window reads from the transfer at one refresh.
struct StatusInputs {
    TransferProgress progress;
    int overhead = transfer::kBlockOverhead; // bytes per block, for the figures only
    int turnDelay = 0;          // ms between blocks, for the estimates only (none in plain text)
    int transmitQueueCount = 0; // Q: characters waiting in the line's transmit queue
};

// Every value label of the window, as shown, and the progress bar's value.
struct StatusFigures {
    std::string protocol;
    std::string blockCheck;
    std::string fileName;
    std::string fileSize;
    std::string blockSize;
    std::string totalBlocks;
    std::string bytesTransferred;
    std::string bytesRemaining;
    std::string blocksTransferred;
    std::string blocksRemaining;
    std::string blockErrors;
    std::string totalErrors;
    std::string estimatedTime;
    std::string elapsedTime;
    std::string remainingTime;
    std::string throughput;
    std::string efficiency;
    std::string kermitWindows;
    std::string statusMsg;
    // 0..100 for a sound transfer; may lie outside when the figures are odd
    // (the bar ignores such values).
    int progressValue = 0;
};

StatusInputs statusInputsOf(const ProtocolView &protocol);
StatusFigures computeStatusFigures(const StatusInputs &in);

// The pieces, for whoever needs one figure on its own.

// T: bytes counted as transferred: those handed to the line less what still
// waits in its transmit queue (plus the overhead of each whole block in it).
int64_t bytesCountedAsSent(const TransferProgress &p, int overhead, int transmitQueueCount);
// R: bytes left of the file, never below 0.
int64_t bytesRemaining(const TransferProgress &p, int64_t counted);
// Whole seconds of `ticks` 55 ms ticks (18.2 a second).
int64_t elapsedSeconds(int32_t ticks);
// Characters per second the line delivers once block length, overhead and the
// turn-around delay are taken into account; 0 when it cannot be told.
int64_t estimateRate(const TransferProgress &p, int overhead, int turnDelay);
// Seconds that `bytes` take at estimateRate(); 0 when bytes or rate is 0.
int64_t estimateSeconds(int64_t bytes, const TransferProgress &p, int overhead, int turnDelay);
// "m:ss" right-aligned in six characters ("  1:05"); longer when needed.
std::string formatTime(int64_t seconds);
// Rounds to the nearest whole number, a half to the even neighbour, the same
// whatever rounding mode the floating-point unit is in.
double roundHalfToEven(double value);

// What follows the last ':', '\' or '/' of a path.
std::string fileNamePart(const std::string &path);

} // namespace vf
