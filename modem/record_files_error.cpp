/*
 * Builds two one-line messages about diagnostic files that could not be written, from the failure
 * list and folder stored at construction. Both state a reason shared by all files once at the end,
 * and otherwise put each file's reason in brackets behind its name.
 */
#include "record_files_error.h"

namespace vf {

std::string RecordFilesError::describe() const
{
    if (failures_.empty())
        return "Could not write the diagnostic files: " + std::string(what()) + ".";
    if (failures_.size() == 1)
        return "Could not write the diagnostic file " + failures_[0].file + ": " + failures_[0].message + ".";
    // Two files that both failed with "File access denied" give "APD.TRC and APD.LOG: File access
    // denied." after the opening words.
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

std::string RecordFilesError::explain() const
{
    // A failure without a system reason is compared and shown by its DOS text.
    const auto reasonOf = [](const Failure &f) { return f.reason.empty() ? f.message : f.reason; };
    bool sameReason = !failures_.empty();
    for (const Failure &f : failures_)
        sameReason = sameReason && reasonOf(f) == reasonOf(failures_[0]);
    std::string text = failures_.size() == 1 ? "could not write the diagnostic file " : "could not write the diagnostic files ";
    for (size_t i = 0; i < failures_.size(); ++i) {
        if (i > 0)
            text += " and ";
        text += failures_[i].file;
        if (!sameReason)
            text += " (" + reasonOf(failures_[i]) + ")";
    }
    if (failures_.empty())
        text += "APD.TRC and APD.LOG";
    if (!folder_.empty())
        text += " in " + folder_;
    // Must come before the last line, which may read the first entry.
    if (failures_.empty())
        return text + ": " + what();
    return sameReason ? text + ": " + reasonOf(failures_[0]) : text;
}

} // namespace vf
