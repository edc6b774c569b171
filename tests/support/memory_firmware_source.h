#pragma once
// Firmware from memory for engine tests: named files in "directory order",
// found by the same rules as on disk (a plain name: that name, else the only
// one that differs in case; a mask: the first match), and failures on demand.
#include "upload/firmware_source.h"
#include "upload/transfer_progress.h"

#include "platform/dir_search.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vf::test {

class MemoryFirmwareSource final : public FirmwareSource {
public:
    using Bytes = std::vector<uint8_t>;

    // Adds (or replaces) a file; returns its name.
    std::string add(const std::string &name, Bytes bytes)
    {
        for (auto &f : files_) {
            if (f.first == name) {
                f.second = std::move(bytes);
                return name;
            }
        }
        files_.emplace_back(name, std::move(bytes));
        return name;
    }
    // The file `name` is cut to `size` bytes, also while it is open.
    void cut(const std::string &name, size_t size)
    {
        for (auto &f : files_) {
            if (f.first == name && f.second.size() > size)
                f.second.resize(size);
        }
    }
    // The next find, open or read (once `afterBytes` have been read) fails
    // with `code`.
    void failFind(int16_t code) { findFailure_ = code; }
    void failOpen(int16_t code) { openFailure_ = code; }
    void failReadAfter(size_t afterBytes, int16_t code) { readFailure_ = std::make_pair(afterBytes, code); }

    bool isOpen() const { return open_.has_value(); }
    int opens() const { return opens_; }

    int16_t find(const std::string &mask, std::string &path) override
    {
        if (findFailure_) {
            const int16_t code = *findFailure_;
            findFailure_.reset();
            return code;
        }
        std::vector<std::string> names;
        for (const auto &f : files_)
            names.push_back(f.first);
        if (mask.find_first_of("*?") == std::string::npos) {
            if (const auto named = chooseNamedEntry(mask, names)) {
                path = *named;
                return 0;
            }
            return transfer::ecNoMatchingFiles;
        }
        for (const std::string &name : names) {
            if (dosWildcardMatch(mask, name)) {
                path = name;
                return 0;
            }
        }
        return transfer::ecNoMatchingFiles;
    }

    int16_t open(const std::string &path, int64_t &size) override
    {
        if (openFailure_) {
            const int16_t code = *openFailure_;
            openFailure_.reset();
            return code;
        }
        for (size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].first == path) {
                open_ = i;
                position_ = 0;
                ++opens_;
                size = static_cast<int64_t>(files_[i].second.size());
                return 0;
            }
        }
        return -2; // File not found
    }

    int16_t read(uint8_t *buffer, size_t max, size_t &count) override
    {
        count = 0;
        if (!open_)
            return -6; // Invalid file handle
        if (readFailure_ && position_ >= readFailure_->first) {
            const int16_t code = readFailure_->second;
            readFailure_.reset();
            return code;
        }
        const Bytes &bytes = files_[*open_].second;
        size_t n = position_ < bytes.size() ? std::min(max, bytes.size() - position_) : 0;
        if (readFailure_)
            n = std::min(n, readFailure_->first - position_);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer);
        position_ += n;
        count = n;
        return 0;
    }

    void close() override { open_.reset(); }

private:
    std::vector<std::pair<std::string, Bytes>> files_;
    std::optional<size_t> open_;
    size_t position_ = 0;
    int opens_ = 0;
    std::optional<int16_t> findFailure_;
    std::optional<int16_t> openFailure_;
    std::optional<std::pair<size_t, int16_t>> readFailure_;
};

} // namespace vf::test
