#pragma once
// The firmware file check run before an upload: reads the file once, in
// fixed-size pieces (constant memory, whatever its size or line length),
// through IntelHexCheck, and on request computes the SHA-256 of the same
// bytes in the same pass. It only reads: the file is sent as it is, whatever
// the verdict.
//
// The path is the file's real name as bytes (no DOS mask): a caller whose
// transfer finds the file by a mask resolves it the same way first, so that
// the file checked is the file sent.
#include "intel_hex_check.h"

#include <cstddef>
#include <string>

namespace vf {

// Bytes per read(): large enough that system calls cost nothing next to the
// check, small enough to stay in the cache between the check and the hash.
constexpr size_t kFirmwareReadChunk = 128 * 1024;

struct FirmwareCheckOptions {
    bool sha256 = false; // fill FirmwareCheckResult::sha256
};

// Never throws for what the file holds or for a failed open or read: a file
// that cannot be opened, is no regular file or cannot be read to its end
// fails with first.line == 0, its text naming the cause with the system's
// words (and sha256 stays empty).
FirmwareCheckResult checkFirmwareFile(const std::string &path, const FirmwareCheckOptions &options = {});

} // namespace vf
