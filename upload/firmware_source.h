#pragma once
// Where the transfer gets the firmware from: it finds the file a mask
// selects, opens it and reads it piece by piece. The file system is the
// program's source (FileFirmwareSource); tests give the engine others, so
// that engine tests need no files. A step that fails says which result the
// transfer ends with (transfer_result.h); one that succeeds says nothing.
#include "transfer_result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vf {

class FirmwareSource {
public:
    virtual ~FirmwareSource() = default;

    // The path of the file `mask` selects: among ordinary, read-only, hidden
    // and system files, the first match in directory order (a plain name:
    // that very file, else the only one that differs from it in case).
    // Fails with NotFound (nothing matches), FolderNotFound (the folder part
    // does not exist) or the file system's refusal.
    virtual SourceFailure find(const std::string &mask, std::string &path) = 0;
    // Opens `path` for reading from its start and gives its size. Fails with
    // AccessDenied for anything but a regular file, TooLarge for a file too
    // large to count in 32 bits, or the file system's refusal.
    virtual SourceFailure open(const std::string &path, int64_t &size) = 0;
    // Reads up to `max` bytes from where the last read ended and gives the
    // count (0 at the end of the file).
    virtual SourceFailure read(uint8_t *buffer, size_t max, size_t &count) = 0;
    // Closes what open() opened; nothing happens when nothing is open.
    virtual void close() = 0;
};

} // namespace vf
