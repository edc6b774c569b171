#include "flash_dialogue.h"

#include "delay.h"
#include "modem_commands.h"
#include "platform/com_table.h"
#include "platform/errors.h"

namespace vf {

namespace {

QString withPort(const DialogueReport &report, const char *text, uint8_t port)
{
    return QString::fromLatin1(text) + report.portName(port) + QLatin1Char('.');
}

bool portInRange(uint8_t port) { return isComPort(port); }

// A wait that came back empty because the device went away: the line has
// nothing more to offer, and a modem that could answer is no longer there.
bool lostDuringWait(const SerialLine &line, int reply) { return reply == 0 && line.hungUp(); }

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
        if (state.portCodeCorrupt[state.selectedPort]) {
            // Known to sit in its boot loader already: nothing to send.
            report.appendEvent(withPort(report, "Entering FLASH mode on ", state.selectedPort));
            result = FlashModeResult::BootLoader;
        } else {
            delayMs(cmd::PauseShort, line.waits());
            line.sendText(cmd::AtGBoot5);
            const int reply = line.waitForReplies(cmd::ReplyGBoot5, cmd::Ticks2s);
            if (reply == 2) {
                report.appendEvent(withPort(report, "Entering FLASH mode on ", state.selectedPort));
                result = FlashModeResult::BootLoader;
            } else if (lostDuringWait(line, reply)) {
                report.appendEvent(portLostEvent(report, state.selectedPort));
                result = FlashModeResult::PortLost;
                line.closePort();
            } else {
                report.appendEvent(QStringLiteral("Modem does not support FLASH capability!"));
                result = reply == 1 ? FlashModeResult::Refused : FlashModeResult::NoReply;
                line.closePort();
            }
        }
    } catch (const std::exception &) {
        result = FlashModeResult::LineFailed;
        report.appendEvent(QStringLiteral("Could not open COM port -- aborting!"));
    }
    return result;
}

AnnounceReply announceFirmware(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    delayMs(cmd::PauseShort, line.waits());
    line.sendText(cmd::AtProg);
    const int reply = line.waitForReplies(cmd::ReplyProg, cmd::Ticks2s);
    switch (reply) {
    case 2:
        report.appendEvent(withPort(report, "Programming FLASHROM on ", state.selectedPort));
        return AnnounceReply::ProgHex;
    case 1:
        report.appendEvent(QStringLiteral("Modem does not support FLASH capability!"));
        return AnnounceReply::Refused;
    default:
        break;
    }
    if (lostDuringWait(line, reply)) {
        report.appendEvent(portLostEvent(report, state.selectedPort));
        line.closePort();
        return AnnounceReply::PortLost;
    }
    report.appendEvent(QStringLiteral("Modem not responding -- aborting!"));
    if (portInRange(state.selectedPort))
        report.setPortRow(state.selectedPort, QStringLiteral("No modem found!"));
    return AnnounceReply::NoReply;
}

VerdictReplies awaitFlashVerdict(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    VerdictReplies replies;
    report.appendEvent(QStringLiteral("Checking modem integrity..."));
    const int reply = line.waitForReplies(cmd::ReplyVerdict, cmd::Ticks10s);
    switch (reply) {
    case 1:
        replies.verdict = VerdictReply::Successful;
        break;
    case 2:
        replies.verdict = VerdictReply::NotSuccessful;
        report.appendEvent(QStringLiteral("Flash programming was not successful."));
        break;
    default:
        if (lostDuringWait(line, reply)) {
            replies.verdict = VerdictReply::PortLost;
            replies.restart = RestartReply::PortLost;
            report.appendEvent(portLostEvent(report, state.selectedPort));
            return replies;
        }
        replies.verdict = VerdictReply::None;
        report.appendEvent(QStringLiteral("Modem did not respond positively within 10 seconds after flash"));
        break;
    }
    delayMs(cmd::PauseVerdict, line.waits());
    replies.restart = startModemCode(line, state, report);
    return replies;
}

RestartReply startModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    delayMs(cmd::PauseShort, line.waits());
    line.sendText(cmd::AtGm);
    const int reply = line.waitForReplies(cmd::ReplyRestart, cmd::Ticks2s);
    switch (reply) {
    case 1:
        report.appendEvent(QStringLiteral("Modem is in command mode.  Try flashing again with a lower port speed!"));
        return RestartReply::StillInCommandMode;
    case 2:
        delayMs(cmd::PauseStart, line.waits());
        report.appendEvent(QStringLiteral("Modem responded correctly -- starting modem code!"));
        return RestartReply::StartingModemCode;
    case 3:
        report.appendEvent(QStringLiteral("Modem code is corrupt.  Try flashing again with a lower port speed!"));
        return RestartReply::Corrupt;
    default:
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
