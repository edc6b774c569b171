#pragma once
// The file calls of the firmware check, the transfer and the diagnostic
// files: the operating system's open, read, write and status of a file,
// behind one small interface, so that a port to another system replaces
// this file and nothing above it.
//
// Every call reports a failure the system's way: -1 (or false) with errno
// set, so that callers map errors to their codes in one place
// (dos_errors.h). EINTR is retried here and never reaches a caller, except
// from closeFile(): a close interrupted still closes, and retrying it could
// close a descriptor another thread just got.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace vf::files {

// An open file, as the system numbers it; -1 for none.
using Handle = int;

// What the system tells about a file without reading it.
struct Status {
    enum class Kind { Regular, Directory, Fifo, Other /* a device, a socket */ };
    Kind kind = Kind::Other;
    unsigned mode = 0;     // the permission bits (dir_search.h: isReadOnlyMode)
    uint64_t device = 0;   // the file system it lives on
    uint64_t inode = 0;    // the file within it
    int64_t size = 0;
    int64_t modifiedNs = 0; // the last write, in nanoseconds since 1970

    bool regular() const { return kind == Kind::Regular; }
};

// Opens for reading. It does not block, so that a FIFO cannot hold the open
// (callers refuse what is not a regular file).
Handle openForReading(const std::string &path);
// Opens for writing: a new or emptied file, or with `append` an existing
// one written at its end.
Handle openForWriting(const std::string &path, bool append);

bool statusOf(Handle file, Status &status);
bool statusOf(const std::string &path, Status &status);

// Up to `max` bytes at `offset` (the file position unchanged), or from the
// position; 0 at the end, -1 on failure.
ssize_t readAt(Handle file, void *buffer, size_t max, int64_t offset);
ssize_t readNext(Handle file, void *buffer, size_t max);
// Some of `count` bytes (how many went, 0 for none); -1 on failure.
ssize_t writeSome(Handle file, const void *data, size_t count);
// 0, or -1 when the system reports a late failure of writing (network,
// quota); the handle is closed either way.
int closeFile(Handle file);

// The path with every link followed and no "." or ".." left; empty when it
// leads nowhere.
std::string resolvedPath(const std::string &path);

// The file is about to be read once from start to end (a hint: a failure
// changes nothing).
void adviseSequentialRead(Handle file);

} // namespace vf::files
