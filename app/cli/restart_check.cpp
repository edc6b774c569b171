/*
 * Sorts the outcome of a probe made after the restart into what --verify reports and whether to
 * probe once more, and words the identification before and after.
 */
#include "restart_check.h"

namespace vf::cli {

VerifyResult verifyResultOf(ProbeOutcome outcome)
{
    return outcome == ProbeOutcome::ModemFound ? VerifyResult::CameBack : VerifyResult::DidNotComeBack;
}

bool worthProbingAgain(ProbeOutcome outcome)
{
    switch (outcome) {
    case ProbeOutcome::CannotOpen:
    case ProbeOutcome::LineFailed:
    case ProbeOutcome::NoAnswer:
        return true;
    case ProbeOutcome::NotOfTheFamily:
    case ProbeOutcome::ModemFound:
    case ProbeOutcome::RestartedFromBootLoader:
    case ProbeOutcome::CodeCorrupt:
    case ProbeOutcome::BootLoaderSilent:
        break;
    }
    return false;
}

std::string identificationChange(const QString &before, const QString &after)
{
    const auto shown = [](const QString &text) {
        return text.isEmpty() ? std::string("none") : text.toLocal8Bit().toStdString();
    };
    std::string line = shown(before) + " -> " + shown(after);
    // Two empty identifications give "none -> none" without the suffix: nothing was read either
    // time, so nothing can be called unchanged.
    if (!before.isEmpty() && before == after)
        line += " (unchanged)";
    return line;
}

} // namespace vf::cli
