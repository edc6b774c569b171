#pragma once
// How a transfer ended: one value for each way it can end, and the one place
// that turns it into the number a format carries (--json's upload_result).
// The numbers are those the transfer component has always reported: 0 for a
// file sent whole, -n for DOS error n, -5001 and -6002.. for its own.
#include <cstdint>
#include <optional>

namespace vf {

enum class TransferResult {
    Sent,              // the whole file has left the wire
    Cancelled,         // Cancel, while the transfer waited for room or drained
    TimedOut,          // no room for the next block, or no drain, within the limit
    LineNotWatchable,  // the line could not report on its transmit queue (not open)
    NoSearchMask,      // the name to search for was empty
    NotFound,          // nothing matches the name
    FolderNotFound,    // the folder part of the name does not exist
    AccessDenied,      // no right to read it, or not a regular file
    TooLarge,          // too large to count its bytes in 32 bits
    CutShort,          // the file ended before the size it had when it was opened
    ChangedAfterCheck, // written to after its check: the rest was not sent
    OutOfMemory,       // no room for the file's buffer
    DeviceWriteFailed, // the device refused output (unplugged, an I/O error)
    ReceiverAnswered,  // the receiver answered while the file was still being sent:
                       // it had stopped listening, so the rest was not sent
    // The file system refused the search, the open or a read otherwise.
    FileNotFound,      // the name found is gone
    PathNotFound,      // a folder of the path is not one
    TooManyOpenFiles,
    InvalidHandle,
    DiskFull,
    DriveNotReady,     // the device behind the file is not there
    ReadFailed,        // the device could not read it (an I/O error)
    GeneralFailure,    // any other refusal
};

// The number `result` stands for where a format carries one.
int16_t transferResultCode(TransferResult result);

// The result a failed file operation ends the transfer with, from its DOS
// error code (dos_errors.h); 0 and unknown codes are a general failure.
TransferResult fileErrorResult(int dosCode);

// What a failed step of a file source tells: nothing when it succeeded.
using SourceFailure = std::optional<TransferResult>;

} // namespace vf
