#pragma once
// Firmware from memory for engine tests: named files in "directory order",
// found by the same rules as on disk (a plain name: that name, else the only
// one that differs in case; a mask: the first match), and failures on demand.
#include "upload/firmware_source.h"
#include "upload/transfer_result.h"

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
    // with `failure`.
    void failFind(TransferResult failure) { findFailure_ = failure; }
    void failOpen(TransferResult failure) { openFailure_ = failure; }
    void failReadAfter(size_t afterBytes, TransferResult failure) { readFailure_ = std::make_pair(afterBytes, failure); }

    bool isOpen() const { return open_.has_value(); }
    int opens() const { return opens_; }

    SourceFailure find(const std::string &mask, std::string &path) override
    {
        if (findFailure_) {
            const SourceFailure failure = findFailure_;
            findFailure_.reset();
            return failure;
        }
        std::vector<std::string> names;
        for (const auto &f : files_)
            names.push_back(f.first);
        if (mask.find_first_of("*?") == std::string::npos) {
            if (const auto named = chooseNamedEntry(mask, names)) {
                path = *named;
                return std::nullopt;
            }
            return TransferResult::NotFound;
        }
        for (const std::string &name : names) {
            if (dosWildcardMatch(mask, name)) {
                path = name;
                return std::nullopt;
            }
        }
        return TransferResult::NotFound;
    }

    SourceFailure open(const std::string &path, int64_t &size) override
    {
        if (openFailure_) {
            const SourceFailure failure = openFailure_;
            openFailure_.reset();
            return failure;
        }
        for (size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].first == path) {
                open_ = i;
                position_ = 0;
                ++opens_;
                size = static_cast<int64_t>(files_[i].second.size());
                return std::nullopt;
            }
        }
        return TransferResult::FileNotFound;
    }

    SourceFailure read(uint8_t *buffer, size_t max, size_t &count) override
    {
        count = 0;
        if (!open_)
            return TransferResult::InvalidHandle;
        if (readFailure_ && position_ >= readFailure_->first) {
            const TransferResult failure = readFailure_->second;
            readFailure_.reset();
            return failure;
        }
        const Bytes &bytes = files_[*open_].second;
        size_t n = position_ < bytes.size() ? std::min(max, bytes.size() - position_) : 0;
        if (readFailure_)
            n = std::min(n, readFailure_->first - position_);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer);
        position_ += n;
        count = n;
        return std::nullopt;
    }

    void close() override { open_.reset(); }

private:
    std::vector<std::pair<std::string, Bytes>> files_;
    std::optional<size_t> open_;
    size_t position_ = 0;
    int opens_ = 0;
    SourceFailure findFailure_;
    SourceFailure openFailure_;
    std::optional<std::pair<size_t, TransferResult>> readFailure_;
};

} // namespace vf::test
