#pragma once
// DOS-style error codes as the rest of the system speaks them, and what the
// system makes of a POSIX errno: one table, in one place.
#include "errors.h"

#include <string>

namespace vf {

// Codes used here (the DOS/Turbo runtime numbering):
//   2 File not found          3 Path not found        4 Too many open files
//   5 File access denied      6 Invalid file handle   8 Insufficient memory
//  18 No more files         100 Attempt to read beyond end of file
// 101 Disk is full          150 Disk is write-protected
// 152 Drive is not ready    160 Device write error  161 Device read error
// 162 General failure
//
// errno mapping (forWrite picks 160 over 161 for EIO):
//   ENOENT -> 2 (3 when a folder of the path is missing, decided by the caller
//             through pathMissing), ENOTDIR -> 3, ENAMETOOLONG -> 3,
//   EMFILE/ENFILE -> 4, EACCES/EPERM/EISDIR/ETXTBSY/EEXIST -> 5, EBADF -> 6,
//   ENOMEM -> 8, ENOSPC/EDQUOT/EFBIG -> 101, EROFS -> 150,
//   ENXIO/ENODEV/ENOMEDIUM -> 152, EIO -> 160 or 161, anything else -> 162.
int dosCodeForErrno(int err, bool forWrite = false, bool pathMissing = false);

// The same errno as the failure of a port's open: ENOENT, ENODEV and ENXIO
// no device; EACCES and EPERM permission; EBUSY and EWOULDBLOCK busy; ENOTTY
// and EISDIR no terminal; anything else other.
OpenFailure openFailureForErrno(int err);

// The message for a DOS-style code: the fixed texts above and the others of
// the runtime's table; "" for an unlisted code from 2 to 162, "APD exception"
// outside that range.
std::string dosErrorText(int code);

// An exception for a DOS-style code: code 8 is an out-of-memory error, every
// other code an input/output error.
VfError dosError(int code);

} // namespace vf
