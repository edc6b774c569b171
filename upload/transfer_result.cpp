/*
 * Two switches that mirror each other: one turns a DOS error code into a result, the other turns a
 * result into the signed number reported. A code listed in the second switch comes back from the
 * first as its negative, so 5 becomes AccessDenied and then -5. A new DOS error needs a case in
 * both.
 */
#include "transfer_result.h"

namespace vf {

int16_t transferResultCode(TransferResult result)
{
    switch (result) {
    case TransferResult::Sent: return 0;
    case TransferResult::Cancelled: return -6005;
    case TransferResult::TimedOut: return -6006;
    case TransferResult::LineNotWatchable: return -5001; // "No more trigger slots"
    case TransferResult::NoSearchMask: return -6002;
    case TransferResult::NotFound: return -6003;
    case TransferResult::FolderNotFound: return -6004;
    case TransferResult::AccessDenied: return -5;
    // Both are DOS 100, "Attempt to read beyond end of file": the bytes
    // promised cannot be read.
    case TransferResult::TooLarge: return -100;
    case TransferResult::CutShort: return -100;
    case TransferResult::ChangedAfterCheck: return -6010;
    case TransferResult::OutOfMemory: return -8;
    case TransferResult::DeviceWriteFailed: return -160;
    case TransferResult::ReceiverAnswered: return -6011;
    case TransferResult::FileNotFound: return -2;
    case TransferResult::PathNotFound: return -3;
    case TransferResult::TooManyOpenFiles: return -4;
    case TransferResult::InvalidHandle: return -6;
    case TransferResult::DiskFull: return -101;
    case TransferResult::DriveNotReady: return -152;
    case TransferResult::ReadFailed: return -161;
    case TransferResult::GeneralFailure: return -162;
    }
    // Reached only by a value outside the enumerators, since each of them has its case above.
    return -162;
}

TransferResult fileErrorResult(int dosCode)
{
    switch (dosCode) {
    case 2: return TransferResult::FileNotFound;
    case 3: return TransferResult::PathNotFound;
    case 4: return TransferResult::TooManyOpenFiles;
    case 5: return TransferResult::AccessDenied;
    case 6: return TransferResult::InvalidHandle;
    case 8: return TransferResult::OutOfMemory;
    // TooLarge reports -100 as well, so the number alone cannot tell the two apart; 100 read back
    // here gives CutShort.
    case 100: return TransferResult::CutShort;
    case 101: return TransferResult::DiskFull;
    case 152: return TransferResult::DriveNotReady;
    case 160: return TransferResult::DeviceWriteFailed;
    case 161: return TransferResult::ReadFailed;
    // The code itself is lost here: 1, for example, ends up reported as -162.
    default: return TransferResult::GeneralFailure;
    }
}

} // namespace vf
