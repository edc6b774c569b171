/*
 * Holds the conversation with the modem around a firmware upload: into the boot loader, announcing
 * the file, then hearing the verdict and restarting the modem code. An exchange sends its command
 * after a short pause, waits a limited time for a known reply, and turns it into an event line and
 * a result for the caller. An empty wait is checked for a hung-up line before it counts as
 * silence. bringIntoBootLoader opens the line the other functions talk on, so it comes first; the
 * upload belongs between announceFirmware and awaitFlashVerdict.
 */
#include "flash_dialogue.h"

#include "delay.h"
#include "modem_commands.h"
#include "platform/com_table.h"
#include "platform/errors.h"

namespace vf {

namespace {

// Adds the port's name and a full stop to the text, which must therefore end in a space: "Entering
// FLASH mode on " and COM2 give "Entering FLASH mode on COM2."
QString withPort(const DialogueReport &report, const char *text, uint8_t port)
{
    return QString::fromLatin1(text) + report.portName(port) + QLatin1Char('.');
}

bool portInRange(uint8_t port) { return isComPort(port); }

// A wait that came back empty because the device went away: the line has
// nothing more to offer, and a modem that could answer is no longer there.
template <class Answer>
bool lostDuringWait(const SerialLine &line, Answer answer)
{
    // Both conditions count: a reply that arrived before the device went away is still used as a
    // reply, and an empty wait on a live line is plain silence.
    return answer == Answer::None && line.hungUp();
}

} // namespace

QString portLostEvent(const DialogueReport &report, uint16_t port)
{
    return report.portName(port) + QStringLiteral(" port lost.  Check the adapter and its cable!");
}

FlashModeResult bringIntoBootLoader(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    line.setPortNumber(state.selectedPort);
    FlashModeResult result = FlashModeResult::Refused;
    try {
        // There is no COM0: a run whose box was unchecked before its first
        // tick has no port, and fails like any port that cannot be opened.
        if (!portInRange(state.selectedPort))
            throw VfError("no port selected");
        line.openPort();
        // The range check above has to come first, because the port number is used as an index
        // here.
        if (state.portCodeCorrupt[state.selectedPort]) {
            // Known to sit in its boot loader already: nothing to send.
            report.appendEvent(withPort(report, "Entering FLASH mode on ", state.selectedPort));
            result = FlashModeResult::BootLoader;
        } else {
            delayMs(cmd::kPauseShort, line.waits());
            // The reply list is "ERROR^Boot>", so a wait that returns 1 reads as Refused, 2 as
            // BootLoader and 0 as None. The limit is 36 ticks of 55 ms, 1980 ms.
            line.sendText(cmd::kAtGBoot5);
            const cmd::BootAnswer reply = cmd::awaitAnswer(line, cmd::kAnswersToBoot, cmd::kTicks2s);
            if (reply == cmd::BootAnswer::BootLoader) {
                report.appendEvent(withPort(report, "Entering FLASH mode on ", state.selectedPort));
                result = FlashModeResult::BootLoader;
            } else if (lostDuringWait(line, reply)) {
                report.appendEvent(portLostEvent(report, state.selectedPort));
                result = FlashModeResult::PortLost;
                line.closePort();
            } else {
                report.appendEvent(QStringLiteral("Modem does not support FLASH capability!"));
                // BootLoader was handled above, so only Refused or None gets here. Both show the
                // same event text; only the result tells them apart.
                result = reply == cmd::BootAnswer::Refused ? FlashModeResult::Refused : FlashModeResult::NoReply;
                line.closePort();
            }
        }
    } catch (const std::exception &) {
        // Also reached when the line throws after it was opened, during the pause, the send or the
        // wait; the event text is the same as for a failed open.
        result = FlashModeResult::LineFailed;
        report.appendEvent(QStringLiteral("Could not open COM port -- aborting!"));
    }
    return result;
}

AnnounceReply announceFirmware(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    delayMs(cmd::kPauseShort, line.waits());
    line.sendText(cmd::kAtProg);
    const cmd::ProgAnswer reply = cmd::awaitAnswer(line, cmd::kAnswersToProg, cmd::kTicks2s);
    // Only None leaves the switch; the code below then separates a lost port from a silent modem.
    switch (reply) {
    case cmd::ProgAnswer::ReadyForFile:
        report.appendEvent(withPort(report, "Programming FLASHROM on ", state.selectedPort));
        return AnnounceReply::ProgHex;
    case cmd::ProgAnswer::Refused:
        report.appendEvent(QStringLiteral("Modem does not support FLASH capability!"));
        return AnnounceReply::Refused;
    case cmd::ProgAnswer::None:
        break;
    }
    if (lostDuringWait(line, reply)) {
        report.appendEvent(portLostEvent(report, state.selectedPort));
        line.closePort();
        return AnnounceReply::PortLost;
    }
    report.appendEvent(QStringLiteral("Modem not responding -- aborting!"));
    // The row is written only for a port number that names a COM port.
    if (portInRange(state.selectedPort))
        report.setPortRow(state.selectedPort, QStringLiteral("No modem found!"));
    return AnnounceReply::NoReply;
}

VerdictReplies awaitFlashVerdict(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    VerdictReplies replies;
    report.appendEvent(QStringLiteral("Checking modem integrity..."));
    // Nothing is sent first: the boot loader speaks by itself once the file has stopped coming.
    // 182 ticks of 55 ms are 10010 ms.
    const cmd::VerdictAnswer reply = cmd::awaitAnswer(line, cmd::kVerdicts, cmd::kTicks10s);
    switch (reply) {
    case cmd::VerdictAnswer::Successful:
        replies.verdict = VerdictReply::Successful;
        break;
    case cmd::VerdictAnswer::GaveUp:
        replies.verdict = VerdictReply::NotSuccessful;
        report.appendEvent(QStringLiteral("Flash programming was not successful."));
        break;
    case cmd::VerdictAnswer::None:
        if (lostDuringWait(line, reply)) {
            replies.verdict = VerdictReply::PortLost;
            replies.restart = RestartReply::PortLost;
            report.appendEvent(portLostEvent(report, state.selectedPort));
            // Returns before the restart, since no command could reach a modem whose port is gone.
            return replies;
        }
        replies.verdict = VerdictReply::None;
        report.appendEvent(QStringLiteral("Modem did not respond positively within 10 seconds after flash"));
        break;
    }
    // Reached after a good verdict, a bad one and silence alike: the restart is tried in all three
    // cases, and its own reply is stored beside the verdict.
    delayMs(cmd::kPauseVerdict, line.waits());
    replies.restart = startModemCode(line, state, report);
    return replies;
}

RestartReply startModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    delayMs(cmd::kPauseShort, line.waits());
    line.sendText(cmd::kAtGm);
    // The pattern is just "Starting", so the wait can end before the rest of "Starting Modem Code"
    // has arrived.
    const cmd::RestartAnswer reply = cmd::awaitAnswer(line, cmd::kAnswersToRestart, cmd::kTicks2s);
    switch (reply) {
    case cmd::RestartAnswer::CommandMode:
        report.appendEvent(QStringLiteral("Modem is in command mode.  Try flashing again with a lower port speed!"));
        return RestartReply::StillInCommandMode;
    case cmd::RestartAnswer::Starting:
        // Gives the modem 800 ms after its reply before the event is reported and the caller goes
        // on.
        delayMs(cmd::kPauseStart, line.waits());
        report.appendEvent(QStringLiteral("Modem responded correctly -- starting modem code!"));
        return RestartReply::StartingModemCode;
    case cmd::RestartAnswer::Corrupt:
        report.appendEvent(QStringLiteral("Modem code is corrupt.  Try flashing again with a lower port speed!"));
        return RestartReply::Corrupt;
    case cmd::RestartAnswer::None:
        break;
    }
    if (lostDuringWait(line, reply)) {
        report.appendEvent(portLostEvent(report, state.selectedPort));
        return RestartReply::PortLost;
    }
    report.appendEvent(QStringLiteral("Modem is not responding.  Try flashing again with a lower port speed!"));
    return RestartReply::NoReply;
}

} // namespace vf
