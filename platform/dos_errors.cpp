#include "dos_errors.h"

#include <cerrno>

namespace vf {

int dosCodeForErrno(int err, bool forWrite, bool pathMissing)
{
    switch (err) {
    case ENOENT: return pathMissing ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EEXIST: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    case EROFS: return 150;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return 152;
    case EIO: return forWrite ? 160 : 161;
    default: return 162;
    }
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
    default: return (code >= 2 && code <= 162) ? std::string() : std::string("APD exception");
    }
}

VfError dosError(int code)
{
    return VfError(dosErrorText(code), code == 8 ? ErrorKind::OutOfMemory : ErrorKind::InOut, code);
}

} // namespace vf
