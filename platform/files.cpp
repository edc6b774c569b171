/*
 * Puts the system's file calls behind small functions that hand back the raw result, so errno is
 * still there to read after a failure. The opens and the calls that move or drop data run inside
 * retried(), which repeats them after EINTR. The three status calls share fill() and differ in
 * what they look at: an open file, the end of a path's links, or the entry itself. The path
 * functions use the error_code forms of std::filesystem and answer a failure with an empty string
 * or the path as given.
 */
#include "files.h"

#include "eintr.h"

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
                  : S_ISLNK(st.st_mode)  ? Status::Kind::Link
                                         : Status::Kind::Other;
    // Drops the file type bits and keeps the permissions with set-user-ID, set-group-ID and
    // sticky: 0100644 becomes 0644.
    status.mode = st.st_mode & 07777;
    status.owner = st.st_uid;
    status.names = st.st_nlink;
    status.device = st.st_dev;
    status.inode = st.st_ino;
    status.size = st.st_size;
    // The seconds are widened before the multiplication, so it is done in 64 bits; 2 s and 5 ns
    // give 2000000005.
    status.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}


} // namespace

Handle openForReading(const std::string &path)
{
    return retried([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
}

Handle openExistingForWriting(const std::string &path)
{
    // With O_NONBLOCK a FIFO that has no reader fails with ENXIO instead of waiting.
    return retried([&] { return ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
}

Handle createForWriting(const std::string &path)
{
    // O_EXCL makes the look for an existing entry and the creation one step, so nothing can slip
    // in between.
    return retried(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666); });
}

bool makeFolder(const std::string &path)
{
    return ::mkdir(path.c_str(), 0777) == 0;
}

Handle openFolder(const std::string &path)
{
    return retried([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

bool emptyFile(Handle file)
{
    // The file position stays where it was: after earlier writes the next one would land there and
    // leave a hole before it.
    return retried([&] { return ::ftruncate(file, 0); }) == 0;
}

bool setBlockingWrites(Handle file)
{
    // Replaces the status flags: O_NONBLOCK, which only kept the open from
    // waiting, goes.
    return ::fcntl(file, F_SETFL, 0) == 0;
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

bool entryStatusOf(const std::string &path, Status &status)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    fill(st, status);
    return true;
}

unsigned currentUser() { return ::geteuid(); }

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
    // A short count is no failure; the caller goes on from data plus that count.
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
    // canonical() needs every part of the path to exist and sets ec otherwise.
    const std::filesystem::path p = std::filesystem::canonical(path, ec);
    return ec ? std::string() : p.string();
}

std::string normalAbsolutePath(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    // Works on the text alone: "/a/link/../b" becomes "/a/b" even where the link leads out of /a.
    return ec ? path : p.lexically_normal().string();
}

std::string absolutePath(const std::string &path)
{
    if (path.empty() || path.front() == '/')
        return path;
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec)
        return path;
    // ".." is left to the system: after a link it leads elsewhere than a
    // rewrite of the text would.
    std::string rest = path;
    while (rest.rfind("./", 0) == 0)
        rest.erase(0, 2);
    // In /home/u, "." gives "/home/u" and "./x/../y" gives "/home/u/x/../y".
    return rest.empty() || rest == "." ? here.string() : (here / rest).string();
}

std::string currentFolder()
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::current_path(ec);
    if (!ec)
        return p.string();
    // A deleted folder has no path any more; the kernel still names the
    // one it was.
    const std::filesystem::path was = std::filesystem::read_symlink("/proc/self/cwd", ec);
    return ec ? std::string() : was.string();
}

std::string errorText(int err)
{
    return std::error_code(err, std::generic_category()).message();
}

} // namespace vf::files
