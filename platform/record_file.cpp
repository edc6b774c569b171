#include "record_file.h"

#include "eintr.h"
#include "files.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vf::files {

namespace {

std::string parentOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes `fd` keeping the errno of the failure being reported.
void closeQuietly(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

AppendResult failed(AppendFailure failure, int error) { return AppendResult{failure, error}; }

// The exclusive lock, waited for at most kLockWaitMs: a writer holds it for
// the moment of its write, unless it was stopped there. Without it the line
// still goes out in one O_APPEND write; only the repairs below are left out.
bool lockExclusive(int fd)
{
    constexpr long kStepNs = 2'000'000;
    for (long waitedNs = 0;; waitedNs += kStepNs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false; // a file system without locks
        if (waitedNs >= kLockWaitMs * 1'000'000L)
            return false;
        const timespec step{0, kStepNs};
        ::nanosleep(&step, nullptr);
    }
}

// Opens the file for appending without following a link in its place; read
// access too, to look at its last character. A file we may write but not
// read is still appended to, without that look.
int openForAppend(const std::string &path, bool &readable)
{
    const int flags = O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = retried([&] { return ::open(path.c_str(), O_RDWR | flags, 0644); });
    readable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = retried([&] { return ::open(path.c_str(), O_WRONLY | flags, 0644); });
    return fd;
}

// The file ends in the middle of a line: a writer was killed during its
// write, or something else left it so.
bool endsInsideALine(int fd, off_t size)
{
    if (size <= 0)
        return false;
    char last = '\n';
    return readAt(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Writes all of `data` at the end. The first write takes the whole line as
// a rule; only a write the system cut short (a full disk, a signal) needs
// another, and that one says why it failed.
bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = writeSome(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A file just made is on the disk only once its folder's entry is.
void syncFolderOf(const std::string &path)
{
    const int dir = retried([&] { return ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dir < 0)
        return;
    (void)::fsync(dir);
    ::close(dir);
}

} // namespace

bool makeFolders(const std::string &folder, unsigned mode)
{
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) == 0) {
        if (!folder.empty() && !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    if (errno != ENOENT)
        return false;
    const std::string parent = parentOf(folder);
    if (parent != folder && !makeFolders(parent, mode))
        return false;
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return false;
    return true;
}

AppendResult appendWholeLine(const std::string &path, const std::string &line, unsigned folderMode)
{
    if (!makeFolders(parentOf(path), folderMode))
        return failed(AppendFailure::FolderNotMade, errno);
    bool readable = false;
    const int fd = openForAppend(path, readable);
    if (fd < 0) {
        if (errno == ELOOP)
            return failed(AppendFailure::SymbolicLink, errno);
        if (errno == EISDIR)
            return failed(AppendFailure::NotRegularFile, errno);
        return failed(AppendFailure::NotOpened, errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        closeQuietly(fd);
        return failed(AppendFailure::NotOpened, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(AppendFailure::NotRegularFile, 0);
    }

    const bool locked = lockExclusive(fd);
    // Under the lock the size is where this line goes: nobody else appends.
    off_t size = st.st_size;
    if (locked && ::fstat(fd, &st) == 0)
        size = st.st_size;
    std::string data;
    if (readable && endsInsideALine(fd, size)) {
        data.reserve(line.size() + 1);
        data += '\n';
    }
    data += line;
    bool written = false;
    if (locked) {
        written = writeAll(fd, data);
        // What the system took of a line it could not take whole is taken
        // back: the file ends as it was, with no half line in it.
        if (!written) {
            const int saved = errno;
            (void)retried([&] { return ::ftruncate(fd, size); });
            errno = saved;
        }
        (void)::flock(fd, LOCK_UN);
    } else {
        // Without the lock a second write could land after another
        // writer's line: one write, and a short one counts as failed.
        const ssize_t n = writeSome(fd, data.data(), data.size());
        written = n == static_cast<ssize_t>(data.size());
        if (n >= 0 && !written)
            errno = ENOSPC;
    }
    if (!written) {
        closeQuietly(fd);
        return failed(AppendFailure::NotWritten, errno);
    }
    if (::fsync(fd) != 0) {
        closeQuietly(fd);
        return failed(AppendFailure::NotSynced, errno);
    }
    if (closeFile(fd) != 0)
        return failed(AppendFailure::NotSynced, errno);
    if (size == 0)
        syncFolderOf(path);
    return {};
}

} // namespace vf::files
