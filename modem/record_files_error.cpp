#include "record_files_error.h"

namespace vf {

std::string RecordFilesError::describe() const
{
    if (failures_.empty())
        return "Could not write the diagnostic files: " + std::string(what()) + ".";
    if (failures_.size() == 1)
        return "Could not write the diagnostic file " + failures_[0].file + ": " + failures_[0].message + ".";
    bool sameReason = true;
    for (const Failure &f : failures_)
        sameReason = sameReason && f.message == failures_[0].message;
    std::string text = "Could not write the diagnostic files ";
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (i > 0)
            text += " and ";
        text += failures_[i].file;
        if (!sameReason)
            text += " (" + failures_[i].message + ")";
    }
    return sameReason ? text + ": " + failures_[0].message + "." : text + ".";
}

} // namespace vf
