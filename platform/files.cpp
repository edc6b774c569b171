#include "files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vf::files {

namespace {

void fill(const struct stat &st, Status &status)
{
    status.kind = S_ISREG(st.st_mode) ? Status::Kind::Regular
                  : S_ISDIR(st.st_mode) ? Status::Kind::Directory
                  : S_ISFIFO(st.st_mode) ? Status::Kind::Fifo
                                         : Status::Kind::Other;
    status.mode = st.st_mode & 07777;
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.size = st.st_size;
    status.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

template <class Call>
auto retried(Call call)
{
    decltype(call()) rc;
    do
        rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace

Handle openForReading(const std::string &path)
{
    return retried([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
}

Handle openForWriting(const std::string &path, bool append)
{
    const int flags = append ? O_WRONLY | O_APPEND | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    return retried([&] { return ::open(path.c_str(), flags, 0666); });
}

bool statusOf(Handle file, Status &status)
{
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return false;
    fill(st, status);
    return true;
}

bool statusOf(const std::string &path, Status &status)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    fill(st, status);
    return true;
}

ssize_t readAt(Handle file, void *buffer, size_t max, int64_t offset)
{
    return retried([&] { return ::pread(file, buffer, max, static_cast<off_t>(offset)); });
}

ssize_t readNext(Handle file, void *buffer, size_t max)
{
    return retried([&] { return ::read(file, buffer, max); });
}

ssize_t writeSome(Handle file, const void *data, size_t count)
{
    return retried([&] { return ::write(file, data, count); });
}

int closeFile(Handle file)
{
    if (::close(file) != 0 && errno != EINTR)
        return -1;
    return 0;
}

void adviseSequentialRead(Handle file)
{
    (void)::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::string resolvedPath(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::canonical(path, ec);
    return ec ? std::string() : p.string();
}

} // namespace vf::files
