#pragma once
// The failure of a close to write the line's diagnostic files (APD.TRC,
// APD.LOG). It is the VfError of the first file that failed, so the stop box
// shows that file's DOS text as any other error; it also names every file
// that failed and why, for the event log.
#include "platform/errors.h"

#include <string>
#include <vector>

namespace vf {

class RecordFilesError : public VfError {
public:
    struct Failure {
        std::string file;    // as named in the settings, e.g. "APD.TRC"
        std::string message; // the DOS text, e.g. "File access denied"
    };

    // `failures` holds at least one entry; the first decides message, kind and code.
    RecordFilesError(const VfError &first, std::vector<Failure> failures)
        : VfError(first), failures_(std::move(failures))
    {
    }
    const std::vector<Failure> &failures() const { return failures_; }

    // One line for the event log that names the files and the reasons:
    // "Could not write the diagnostic file APD.TRC: File access denied."
    std::string describe() const;

private:
    std::vector<Failure> failures_;
};

} // namespace vf
