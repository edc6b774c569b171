#pragma once
// The firmware from the file system: the directory search of the transfer,
// and the file read with POSIX calls.
#include "firmware_source.h"

namespace vf {

// The transfer's directory search: the file `mask` finds (its first match
// among ordinary, read-only, hidden, system and archived entries; a plain
// name is that file, else the only one differing in case) as `path`.
// Returns 0 or the transfer's error code. Whoever looks at the firmware
// before it is sent finds it with this, so that it looks at the file sent.
int16_t findFirmwareFile(const std::string &mask, std::string &path);

class FileFirmwareSource final : public FirmwareSource {
public:
    FileFirmwareSource() = default;
    ~FileFirmwareSource() override;
    FileFirmwareSource(const FileFirmwareSource &) = delete;
    FileFirmwareSource &operator=(const FileFirmwareSource &) = delete;

    int16_t find(const std::string &mask, std::string &path) override;
    int16_t open(const std::string &path, int64_t &size) override;
    int16_t read(uint8_t *buffer, size_t max, size_t &count) override;
    void close() override;

private:
    int fd_ = -1;
};

} // namespace vf
