#pragma once
// Where the transfer gets the firmware from: it finds the file a mask
// selects, opens it and reads it piece by piece. The file system is the
// program's source (FileFirmwareSource); tests give the engine others, so
// that engine tests need no files. Failures are the transfer's own result
// codes (transfer_progress.h): -n for DOS error n, and the codes below.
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
    // Returns 0, or -6003 (nothing matches), -6004 (the folder part does not
    // exist), -n (DOS error n).
    virtual int16_t find(const std::string &mask, std::string &path) = 0;
    // Opens `path` for reading from its start. Returns 0 and its size, or
    // -n (-5 for anything but a regular file, -100 for a file too large to
    // count in 32 bits).
    virtual int16_t open(const std::string &path, int64_t &size) = 0;
    // Reads up to `max` bytes from where the last read ended. Returns 0 and
    // the count (0 at the end of the file), or -n.
    virtual int16_t read(uint8_t *buffer, size_t max, size_t &count) = 0;
    // Closes what open() opened; nothing happens when nothing is open.
    virtual void close() = 0;
};

} // namespace vf
