#pragma once
// The firmware from the file system: the directory search of the transfer,
// and the file read through the platform's file calls (platform/files.h).
#include "firmware_check.h"
#include "firmware_source.h"

#include <QCryptographicHash>

#include <memory>
#include <optional>

namespace vf {

// The transfer's directory search: the file `mask` finds (its first match
// among ordinary, read-only, hidden, system and archived entries; a plain
// name is that file, else the only one differing in case) as `path`.
// Says why when it finds none. Whoever looks at the firmware before it is
// sent finds it with this, so that it looks at the file sent.
SourceFailure findFirmwareFile(const std::string &mask, std::string &path);

class FileFirmwareSource final : public FirmwareSource {
public:
    FileFirmwareSource() = default;
    ~FileFirmwareSource() override;
    FileFirmwareSource(const FileFirmwareSource &) = delete;
    FileFirmwareSource &operator=(const FileFirmwareSource &) = delete;

    SourceFailure find(const std::string &mask, std::string &path) override;
    SourceFailure open(const std::string &path, int64_t &size) override;
    SourceFailure read(uint8_t *buffer, size_t max, size_t &count) override;
    void close() override;

    // The file checked before the run: find() names it without a search
    // (the check's caller ran it), and open() of its path sends from its
    // descriptor, from the start, instead of opening the name again, and
    // every read compares the file's stamp (and at the end the SHA-256 of
    // what was read, when the check computed one) with the check's: a
    // difference fails the read with ChangedAfterCheck, so the bytes
    // that differ are never sent. Null: open() opens the name.
    void keep(std::shared_ptr<const CheckedFirmware> checked);

private:
    bool changedSinceCheck() const;

    int fd_ = -1;
    std::shared_ptr<const CheckedFirmware> kept_;
    bool fromKept_ = false;   // fd_ is kept_'s, not this source's own
    int64_t pos_ = 0;         // next offset to read from kept_
    std::optional<QCryptographicHash> sentHash_;
};

} // namespace vf
