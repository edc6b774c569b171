#include "firmware_check.h"

#include "platform/files.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

namespace vf {

namespace {

std::string systemText(int error) { return std::generic_category().message(error); }

FirmwareCheckResult unreadable(std::string text, uint64_t size)
{
    FirmwareCheckResult result;
    result.first.line = 0;
    result.first.text = std::move(text);
    result.size = size;
    return result;
}

// One pass over the open file from its start. `hash` may be null. False when
// the pass was stopped; `failure` is set when a read failed.
bool readThrough(int fd, char *buffer, IntelHexCheck &check, QCryptographicHash *hash, const FirmwareCheckOptions &options,
                 std::optional<FirmwareCheckResult> &failure)
{
    uint64_t total = 0;
    for (;;) {
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed))
            return false;
        const ssize_t n = files::readAt(fd, buffer, kFirmwareReadChunk, static_cast<int64_t>(total));
        if (n < 0) {
            failure = unreadable("reading stopped after " + std::to_string(total) + " bytes (" + systemText(errno) + ").",
                                 total);
            return true;
        }
        if (n == 0)
            return true;
        check.feed(buffer, static_cast<size_t>(n));
        if (hash != nullptr)
            hash->addData(QByteArrayView(buffer, n));
        total += static_cast<uint64_t>(n);
        if (options.bytesRead != nullptr)
            options.bytesRead->store(total, std::memory_order_relaxed);
    }
}

FileStamp stampOf(const files::Status &status)
{
    return {status.device, status.inode, status.size, status.modifiedNs};
}

} // namespace

bool stampOf(int fd, FileStamp &stamp)
{
    files::Status status;
    if (!files::statusOf(fd, status))
        return false;
    stamp = stampOf(status);
    return true;
}

CheckedFirmware::~CheckedFirmware()
{
    if (fd >= 0)
        files::closeFile(fd);
}

FirmwareCheckResult checkFirmwareFile(const std::string &path, const FirmwareCheckOptions &options)
{
    return openCheckedFirmware(path, options)->result;
}

std::shared_ptr<CheckedFirmware> openCheckedFirmware(const std::string &path, const FirmwareCheckOptions &options)
{
    auto checked = std::make_shared<CheckedFirmware>();
    checked->path = path;
    // The open does not block, so a FIFO cannot hold it; it is refused below.
    const int fd = files::openForReading(path);
    if (fd < 0) {
        checked->result = unreadable("the file cannot be opened (" + systemText(errno) + ").", 0);
        return checked;
    }
    checked->fd = fd;
    files::Status status;
    if (!files::statusOf(fd, status)) {
        checked->result = unreadable("the file cannot be opened (" + systemText(errno) + ").", 0);
        return checked;
    }
    checked->stamp = stampOf(status);
    // A device or pipe could be read for ever; the transfer sends regular
    // files only, so nothing else is worth checking.
    if (!status.regular()) {
        checked->result = unreadable("the name stands for no regular file.", 0);
        files::closeFile(fd);
        checked->fd = -1;
        return checked;
    }
    if (options.largest >= 0 && status.size > options.largest) {
        checked->result = unreadable("the file is larger than " + std::to_string(options.largest)
                                         + " bytes, the most the transfer sends.",
                                     0);
        return checked;
    }
    // Read-ahead for one pass from start to end (a hint: failure changes nothing).
    files::adviseSequentialRead(fd);

    const std::unique_ptr<char[]> buffer(new char[kFirmwareReadChunk]);
    IntelHexCheck check;
    std::optional<QCryptographicHash> hash;
    if (options.sha256)
        hash.emplace(QCryptographicHash::Sha256);
    std::optional<FirmwareCheckResult> failure;
    if (!readThrough(fd, buffer.get(), check, hash ? &*hash : nullptr, options, failure)) {
        checked->stopped = true;
        return checked;
    }
    if (failure) {
        checked->result = *failure;
        return checked;
    }
    FirmwareCheckResult result = check.finish();
    if (check.jumpedBack()) {
        // The overlap verdict needs every data byte given so far; the same
        // open file is read again, not the name.
        IntelHexCheck image(IntelHexCheck::Mode::KeepImage);
        FirmwareCheckOptions again = options;
        again.bytesRead = nullptr;
        if (!readThrough(fd, buffer.get(), image, nullptr, again, failure)) {
            checked->stopped = true;
            return checked;
        }
        if (failure) {
            checked->result = *failure;
            return checked;
        }
        const uint64_t size = result.size;
        result = image.finish();
        result.size = size; // the first pass's count: the bytes hashed
    }
    if (hash)
        result.sha256 = hash->result().toHex().toStdString();
    checked->result = std::move(result);
    return checked;
}

} // namespace vf
