#include "file_firmware_source.h"

#include "transfer_progress.h"

#include "platform/dir_search.h"
#include "platform/dos_errors.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vf {

namespace {

// Ordinary, read-only, hidden, system and archived entries; never directories.
constexpr uint8_t kSearchAttributes = fattr::ReadOnly | fattr::Hidden | fattr::SysFile | fattr::Archive;

int16_t readErrorCode(int err)
{
    return static_cast<int16_t>(-dosCodeForErrno(err, false));
}

} // namespace

FileFirmwareSource::~FileFirmwareSource()
{
    close();
}

int16_t FileFirmwareSource::find(const std::string &mask, std::string &path)
{
    return findFirmwareFile(mask, path);
}

int16_t findFirmwareFile(const std::string &mask, std::string &path)
{
    DirSearch search;
    DirEntry entry;
    const int rc = search.findFirst(mask, kSearchAttributes, entry);
    if (rc == dosfind::Ok) {
        // Linux names are case-sensitive: the file is opened under the name
        // the search found.
        path = entry.path;
        return 0;
    }
    if (rc == 2 || rc == dosfind::NoMoreFiles)
        return transfer::ecNoMatchingFiles;
    if (rc == dosfind::PathNotFound)
        return transfer::ecDirNotFound;
    return static_cast<int16_t>(-rc);
}

int16_t FileFirmwareSource::open(const std::string &path, int64_t &size)
{
    close();
    // Non-blocking so that a FIFO cannot hold the open; it is refused below.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return readErrorCode(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return readErrorCode(err);
    }
    // The search returns FIFOs, sockets and devices as system files; reading
    // one could go on for ever, so only regular files are sent.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return transfer::ecFileAccessDenied;
    }
    // FileSize and BytesSent are signed 32-bit: a larger file could not be
    // counted, let alone sent as stated.
    if (st.st_size > std::numeric_limits<int32_t>::max()) {
        ::close(fd);
        return transfer::ecFileTooLarge;
    }
    fd_ = fd;
    size = st.st_size;
    return 0;
}

int16_t FileFirmwareSource::read(uint8_t *buffer, size_t max, size_t &count)
{
    count = 0;
    if (fd_ < 0)
        return readErrorCode(EBADF);
    ssize_t n;
    do {
        n = ::read(fd_, buffer, max);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return readErrorCode(errno);
    count = static_cast<size_t>(n);
    return 0;
}

void FileFirmwareSource::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace vf
