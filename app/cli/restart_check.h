#pragma once
// --verify: once a flash run's restart said "Starting Modem Code", the port
// is probed again, exactly as discovery probes it, to show that the new code
// runs and what it calls itself. The probe is the same dialogue as before the
// flash; only when it runs and how often is decided here.
#include "modem/probe.h"

#include <QString>

#include <string>

namespace vf::cli {

// From the end of the run to the first probe. The run already paused 800 ms
// after "Starting Modem Code"; a modem's code takes longer than that before
// it takes commands, and a probe sent into its start-up would be lost.
constexpr int kVerifySettleMs = 2000;
// Between two probes that met nothing, and how many probes at most: a code
// that takes up to about 10 s to answer still counts as back.
constexpr int kVerifyRetryMs = 2000;
constexpr int kVerifyProbes = 3;

// What --verify found once the probes were done.
enum class VerifyResult {
    NotVerified,    // no --verify, or the run ended before its probes were done
    CameBack,       // the modem running its code: in command mode, a modem of the family
    DidNotComeBack, // no answer, another device, or the boot loader
};

// What the last probe after the restart found. A modem found in its boot
// loader did not come back, even when the probe's own restart got it going
// again.
VerifyResult verifyResultOf(ProbeOutcome outcome);
// Another probe may still find it: nothing answered yet, or the port was not
// there (yet). A device that answered as something else, or a boot loader,
// is what the modem came back as; probing again would only restart it.
bool worthProbingAgain(ProbeOutcome outcome);

// "Tarrowline Vintrelle 33.6 v2.14 -> Tarrowline Vintrelle 33.6 v2.20", with
// "none" for an identification that was not read, and " (unchanged)" when
// both are the same.
std::string identificationChange(const QString &before, const QString &after);

} // namespace vf::cli
