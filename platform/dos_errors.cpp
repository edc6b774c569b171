/*
 * Translates errno values into DOS-style codes and port open failures, and those codes into texts
 * and exceptions. One table row holds both meanings of an errno, so the two lookups agree on which
 * values are known. Two cases depend on what the caller was doing and are settled before the table
 * is read. The text and exception functions work from the code alone and also accept codes the
 * table does not produce.
 */
#include "dos_errors.h"

#include <cerrno>

namespace vf {

namespace {

// Every errno the system tells apart: its DOS-style code for a file
// operation and the failure it means for a port's open.
struct ErrnoMeaning {
    int err;
    int dosCode;
    OpenFailure openFailure;
};

// The first row with a matching errno wins, so a second row for the same value would never be
// reached. On Linux EWOULDBLOCK equals EAGAIN, so its row serves both.
constexpr ErrnoMeaning kErrnoTable[] = {
    {ENOENT, 2, OpenFailure::NoDevice}, // 3 when a folder of the path is missing
    {ENOTDIR, 3, OpenFailure::Other},
    {ENAMETOOLONG, 3, OpenFailure::Other},
    {EMFILE, 4, OpenFailure::Other},
    {ENFILE, 4, OpenFailure::Other},
    {EACCES, 5, OpenFailure::Permission},
    {EPERM, 5, OpenFailure::Permission},
    {EISDIR, 5, OpenFailure::NotATerminal},
    {ETXTBSY, 5, OpenFailure::Other},
    {EEXIST, 5, OpenFailure::Other},
    {EBADF, 6, OpenFailure::Other},
    {ENOMEM, 8, OpenFailure::Other},
    {ENOSPC, 101, OpenFailure::Other},
    {EDQUOT, 101, OpenFailure::Other},
    {EFBIG, 101, OpenFailure::Other},
    {EROFS, 150, OpenFailure::Other},
    {ENXIO, 152, OpenFailure::NoDevice},
    {ENODEV, 152, OpenFailure::NoDevice},
    {ENOMEDIUM, 152, OpenFailure::Other},
    {EIO, 161, OpenFailure::Other}, // 160 when writing
    {EBUSY, 162, OpenFailure::Busy},
    {EWOULDBLOCK, 162, OpenFailure::Busy},
    {ENOTTY, 162, OpenFailure::NotATerminal},
};

// Returns null for an errno without a row; each caller then supplies its own default.
const ErrnoMeaning *meaningOf(int err)
{
    for (const ErrnoMeaning &m : kErrnoTable) {
        if (m.err == err)
            return &m;
    }
    return nullptr;
}

} // namespace

int dosCodeForErrno(int err, bool forWrite, bool pathMissing)
{
    // This must come before the lookup, whose ENOENT row gives 2. DirSearch::findFirst sets
    // pathMissing because it opens the directory part itself, not a file in it.
    if (err == ENOENT && pathMissing)
        return 3;
    if (err == EIO && forWrite)
        return 160;
    const ErrnoMeaning *m = meaningOf(err);
    // An errno without a row, 0 included, becomes 162, so the result is never the success code 0.
    return m != nullptr ? m->dosCode : 162;
}

OpenFailure openFailureForErrno(int err)
{
    const ErrnoMeaning *m = meaningOf(err);
    return m != nullptr ? m->openFailure : OpenFailure::Other;
}

std::string dosErrorText(int code)
{
    switch (code) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Invalid file handle";
    case 8: return "Insufficient memory";
    case 15: return "Invalid drive";
    case 18: return "No more files";
    case 100: return "Attempt to read beyond end of file";
    case 101: return "Disk is full";
    case 102: return "File/device not assigned";
    case 103: return "File/device not open";
    case 104: return "File/device not open for input";
    case 105: return "File/device not open for output";
    case 150: return "Disk is write-protected";
    case 151: return "Unknown disk unit";
    case 152: return "Drive is not ready";
    case 153: return "Unknown command";
    case 154: return "Data error";
    case 155: return "Bad request structure length";
    case 156: return "Seek error";
    case 157: return "Unknown media type";
    case 158: return "Disk sector not found";
    case 159: return "Printer is out of paper";
    case 160: return "Device write error";
    case 161: return "Device read error";
    case 162: return "General failure";
    // Code 7 has no case but lies in the range, so its text is empty; 0, 1 and 163 give "APD
    // exception".
    default: return (code >= 2 && code <= 162) ? std::string() : std::string("APD exception");
    }
}

VfError dosError(int code)
{
    // For a code with an empty text the number is all that tells the error apart, so it is passed
    // along too.
    return VfError(dosErrorText(code), code == 8 ? ErrorKind::OutOfMemory : ErrorKind::InOut, code);
}

} // namespace vf
