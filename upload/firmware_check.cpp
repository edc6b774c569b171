#include "firmware_check.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

} // namespace

FirmwareCheckResult checkFirmwareFile(const std::string &path, const FirmwareCheckOptions &options)
{
    // Non-blocking so that a FIFO cannot hold the open; it is refused below.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return unreadable("the file cannot be opened (" + systemText(errno) + ").", 0);
    const FdCloser closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return unreadable("the file cannot be opened (" + systemText(errno) + ").", 0);
    // A device or pipe could be read for ever; the transfer sends regular
    // files only, so nothing else is worth checking.
    if (!S_ISREG(st.st_mode))
        return unreadable("the name stands for no regular file.", 0);
    // Read-ahead for one pass from start to end (a hint: failure changes nothing).
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<char[]> buffer(new char[kFirmwareReadChunk]);
    IntelHexCheck check;
    std::optional<QCryptographicHash> hash;
    if (options.sha256)
        hash.emplace(QCryptographicHash::Sha256);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kFirmwareReadChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return unreadable("reading stopped after " + std::to_string(total) + " bytes (" + systemText(errno) + ").",
                              total);
        }
        if (n == 0)
            break;
        check.feed(buffer.get(), static_cast<size_t>(n));
        if (hash)
            hash->addData(QByteArrayView(buffer.get(), n));
        total += static_cast<uint64_t>(n);
    }
    FirmwareCheckResult result = check.finish();
    if (hash)
        result.sha256 = hash->result().toHex().toStdString();
    return result;
}

} // namespace vf
