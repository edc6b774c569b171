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
        std::string reason = {}; // the system's words, e.g. "Permission denied"; empty: none
    };

    // `failures` holds at least one entry; the first decides message, kind
    // and code. `folder` is where the files were to go (the current one).
    RecordFilesError(const VfError &first, std::vector<Failure> failures, std::string folder = {})
        : VfError(first), failures_(std::move(failures)), folder_(std::move(folder))
    {
    }
    const std::vector<Failure> &failures() const { return failures_; }
    const std::string &folder() const { return folder_; }

    // One line for the event log that names the files and the reasons:
    // "Could not write the diagnostic file APD.TRC: File access denied."
    std::string describe() const;
    // The same for a front end with room for more: which files, in which
    // folder, and why in the system's words: "could not write the
    // diagnostic file APD.TRC in /srv/rack/COM1: No space left on device".
    std::string explain() const;

private:
    std::vector<Failure> failures_;
    std::string folder_;
};

} // namespace vf
