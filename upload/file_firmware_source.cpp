#include "file_firmware_source.h"

#include "transfer_result.h"

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/files.h"

#include <cerrno>
#include <limits>

namespace vf {

namespace {

// Ordinary, read-only, hidden, system and archived entries; never directories.
constexpr uint8_t kSearchAttributes = fattr::kReadOnly | fattr::kHidden | fattr::kSysFile | fattr::kArchive;

TransferResult readFailure(int err)
{
    return fileErrorResult(dosCodeForErrno(err, false));
}

} // namespace

FileFirmwareSource::~FileFirmwareSource()
{
    close();
}

SourceFailure FileFirmwareSource::find(const std::string &mask, std::string &path)
{
    // The search ran when the kept file was checked; its name may be gone
    // or stand for another file by now, the open file still is the one.
    if (kept_ && kept_->fd >= 0) {
        path = kept_->path;
        return std::nullopt;
    }
    return findFirmwareFile(mask, path);
}

SourceFailure findFirmwareFile(const std::string &mask, std::string &path)
{
    DirSearch search;
    DirEntry entry;
    const int rc = search.findFirst(mask, kSearchAttributes, entry);
    if (rc == dosfind::kOk) {
        // Linux names are case-sensitive: the file is opened under the name
        // the search found.
        path = entry.path;
        return std::nullopt;
    }
    if (rc == 2 || rc == dosfind::kNoMoreFiles)
        return TransferResult::NotFound;
    if (rc == dosfind::kPathNotFound)
        return TransferResult::FolderNotFound;
    return fileErrorResult(rc);
}

void FileFirmwareSource::keep(std::shared_ptr<const CheckedFirmware> checked)
{
    close();
    kept_ = std::move(checked);
}

bool FileFirmwareSource::changedSinceCheck() const
{
    FileStamp now;
    return !stampOf(kept_->fd, now) || !(now == kept_->stamp);
}

SourceFailure FileFirmwareSource::open(const std::string &path, int64_t &size)
{
    close();
    if (kept_ && kept_->fd >= 0 && path == kept_->path) {
        if (changedSinceCheck())
            return TransferResult::ChangedAfterCheck;
        if (kept_->stamp.size > std::numeric_limits<int32_t>::max())
            return TransferResult::TooLarge;
        fd_ = kept_->fd;
        fromKept_ = true;
        pos_ = 0;
        if (!kept_->result.sha256.empty())
            sentHash_.emplace(QCryptographicHash::Sha256);
        size = kept_->stamp.size;
        return std::nullopt;
    }
    // The open does not block, so a FIFO cannot hold it; it is refused below.
    const int fd = files::openForReading(path);
    if (fd < 0)
        return readFailure(errno);
    files::Status st;
    if (!files::statusOf(fd, st)) {
        const int err = errno;
        files::closeFile(fd);
        return readFailure(err);
    }
    // The search returns FIFOs, sockets and devices as system files; reading
    // one could go on for ever, so only regular files are sent.
    if (!st.regular()) {
        files::closeFile(fd);
        return TransferResult::AccessDenied;
    }
    // fileSize and bytesSent are signed 32-bit: a larger file could not be
    // counted, let alone sent as stated.
    if (st.size > std::numeric_limits<int32_t>::max()) {
        files::closeFile(fd);
        return TransferResult::TooLarge;
    }
    fd_ = fd;
    size = st.size;
    return std::nullopt;
}

SourceFailure FileFirmwareSource::read(uint8_t *buffer, size_t max, size_t &count)
{
    count = 0;
    if (fd_ < 0)
        return readFailure(EBADF);
    const ssize_t n = fromKept_ ? files::readAt(fd_, buffer, max, pos_) : files::readNext(fd_, buffer, max);
    if (n < 0)
        return readFailure(errno);
    if (fromKept_) {
        // Checked after the read: a write that came before it shows in the
        // stamp, so these bytes are the checked ones or are refused.
        if (changedSinceCheck())
            return TransferResult::ChangedAfterCheck;
        pos_ += n;
        if (sentHash_) {
            sentHash_->addData(QByteArrayView(reinterpret_cast<const char *>(buffer), n));
            // The last piece goes out only if the whole matches what was
            // checked: a rewrite the stamp missed (same size, same clock
            // tick) still leaves the image incomplete on the modem.
            if (pos_ >= kept_->stamp.size && sentHash_->result().toHex().toStdString() != kept_->result.sha256)
                return TransferResult::ChangedAfterCheck;
        }
    }
    count = static_cast<size_t>(n);
    return std::nullopt;
}

void FileFirmwareSource::close()
{
    if (fd_ >= 0 && !fromKept_)
        files::closeFile(fd_);
    fd_ = -1;
    fromKept_ = false;
    sentHash_.reset();
}

} // namespace vf
