#pragma once
// The firmware file check run before an upload: reads the file once, in
// fixed-size pieces (constant memory, whatever its size or line length),
// through IntelHexCheck, and on request computes the SHA-256 of the same
// bytes in the same pass. A file whose records jump back to lower addresses
// is read a second time for the overlap verdict (intel_hex_check.h). It only
// reads: the file is sent as it is, whatever the verdict.
//
// The path is the file's real name as bytes (no DOS mask): a caller whose
// transfer finds the file by a mask resolves it the same way first, so that
// the file checked is the file sent.
//
// openCheckedFirmware() keeps the file open after its check: the transfer
// then sends from that descriptor (FileFirmwareSource::keep), so that a file
// renamed over the name after the check changes nothing, and the stamp taken
// at the check tells a file rewritten in place.
#include "intel_hex_check.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vf {

// Bytes per read(): large enough that system calls cost nothing next to the
// check, small enough to stay in the cache between the check and the hash.
constexpr size_t kFirmwareReadChunk = 128 * 1024;

struct FirmwareCheckOptions {
    bool sha256 = false; // fill FirmwareCheckResult::sha256
    // Read between two reads, from any thread: when it holds true the check
    // stops (CheckedFirmware::stopped).
    const std::atomic<bool> *stop = nullptr;
    // Bytes read so far, written as the check goes, for a progress display
    // on another thread.
    std::atomic<uint64_t> *bytesRead = nullptr;
    // A larger file fails at once (line 0) without being read; -1: any size.
    int64_t largest = -1;
};

// What identifies a file's content without reading it: any write changes
// the modification time, nearly always the size too. (Not the change time:
// the name being removed or renamed over changes it, not the content.)
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;

    bool operator==(const FileStamp &) const = default;
};

// The stamp of an open file; false when fstat fails.
bool stampOf(int fd, FileStamp &stamp);

// A firmware file as checked, still open. The descriptor is closed with the
// object; it is -1 when the file could not be opened as a regular file.
struct CheckedFirmware {
    CheckedFirmware() = default;
    ~CheckedFirmware();
    CheckedFirmware(const CheckedFirmware &) = delete;
    CheckedFirmware &operator=(const CheckedFirmware &) = delete;

    std::string path;
    int fd = -1;
    FileStamp stamp;            // taken at the open, before the first read
    FirmwareCheckResult result;
    bool stopped = false;       // options.stop ended the check early; result says nothing
};

// Never throws for what the file holds or for a failed open or read: a file
// that cannot be opened, is no regular file or cannot be read to its end
// fails with first.line == 0, its text naming the cause with the system's
// words (and sha256 stays empty).
FirmwareCheckResult checkFirmwareFile(const std::string &path, const FirmwareCheckOptions &options = {});
// The same check, the file left open for its transfer.
std::shared_ptr<CheckedFirmware> openCheckedFirmware(const std::string &path,
                                                     const FirmwareCheckOptions &options = {});

} // namespace vf
