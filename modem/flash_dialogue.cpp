#include "flash_dialogue.h"

#include "delay.h"
#include "modem_commands.h"
#include "platform/errors.h"

namespace vf {

namespace {

QString withPort(const char *text, uint8_t port)
{
    return QString::fromLatin1(text) + QString::number(port) + QLatin1Char('.');
}

bool portInRange(uint8_t port) { return port >= 1 && port <= 4; }

// A wait that came back empty because the device went away: the line has
// nothing more to offer, and a modem that could answer is no longer there.
bool lostDuringWait(const SerialLine &line, int reply) { return reply == 0 && line.hungUp(); }

} // namespace

QString portLostEvent(uint16_t port)
{
    return QStringLiteral("COM") + QString::number(port) + QStringLiteral(" port lost.  Check the adapter and its cable!");
}

FlashModeResult bringIntoBootLoader(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    line.SetPortNumber(state.SelectedPort);
    FlashModeResult result = FlashModeResult::Refused;
    try {
        // There is no COM0: a run whose box was unchecked before its first
        // tick has no port, and fails like any port that cannot be opened.
        if (!portInRange(state.SelectedPort))
            throw VfError("no port selected");
        line.OpenPort();
        if (state.PortCodeCorrupt[state.SelectedPort]) {
            // Known to sit in its boot loader already: nothing to send.
            report.AppendEvent(withPort("Entering FLASH mode on COM", state.SelectedPort));
            result = FlashModeResult::BootLoader;
        } else {
            DelayMs(cmd::PauseShort, line.waits());
            line.SendText(cmd::AtGBoot5);
            const int reply = line.WaitForReplies(cmd::ReplyGBoot5, cmd::Ticks2s);
            if (reply == 2) {
                report.AppendEvent(withPort("Entering FLASH mode on COM", state.SelectedPort));
                result = FlashModeResult::BootLoader;
            } else if (lostDuringWait(line, reply)) {
                report.AppendEvent(portLostEvent(state.SelectedPort));
                result = FlashModeResult::PortLost;
                line.ClosePort();
            } else {
                report.AppendEvent(QStringLiteral("Modem does not support FLASH capability!"));
                result = FlashModeResult::Refused;
                line.ClosePort();
            }
        }
    } catch (const std::exception &) {
        result = FlashModeResult::LineFailed;
        report.AppendEvent(QStringLiteral("Could not open COM port -- aborting!"));
    }
    return result;
}

AnnounceReply announceFirmware(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    DelayMs(cmd::PauseShort, line.waits());
    line.SendText(cmd::AtProg);
    const int reply = line.WaitForReplies(cmd::ReplyProg, cmd::Ticks2s);
    switch (reply) {
    case 2:
        report.AppendEvent(withPort("Programming FLASHROM on COM", state.SelectedPort));
        return AnnounceReply::ProgHex;
    case 1:
        report.AppendEvent(QStringLiteral("Modem does not support FLASH capability!"));
        line.ClosePort();
        return AnnounceReply::Refused;
    default:
        break;
    }
    if (lostDuringWait(line, reply)) {
        report.AppendEvent(portLostEvent(state.SelectedPort));
        line.ClosePort();
        return AnnounceReply::PortLost;
    }
    report.AppendEvent(QStringLiteral("Modem not responding -- aborting!"));
    if (portInRange(state.SelectedPort))
        report.setPortRow(state.SelectedPort, QStringLiteral("No modem found!"));
    line.ClosePort();
    return AnnounceReply::NoReply;
}

VerdictReplies AwaitFlashVerdict(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    VerdictReplies replies;
    report.AppendEvent(QStringLiteral("Checking modem integrity..."));
    const int reply = line.WaitForReplies(cmd::ReplyVerdict, cmd::Ticks10s);
    switch (reply) {
    case 1:
        replies.verdict = VerdictReply::Successful;
        break;
    case 2:
        replies.verdict = VerdictReply::NotSuccessful;
        report.AppendEvent(QStringLiteral("Flash programming was not successful."));
        break;
    default:
        if (lostDuringWait(line, reply)) {
            replies.verdict = VerdictReply::PortLost;
            replies.restart = RestartReply::PortLost;
            report.AppendEvent(portLostEvent(state.SelectedPort));
            return replies;
        }
        replies.verdict = VerdictReply::None;
        report.AppendEvent(QStringLiteral("Modem did not respond positively within 10 seconds after flash"));
        break;
    }
    DelayMs(cmd::PauseVerdict, line.waits());
    replies.restart = startModemCode(line, state, report);
    return replies;
}

RestartReply startModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    DelayMs(cmd::PauseShort, line.waits());
    line.SendText(cmd::AtGm);
    const int reply = line.WaitForReplies(cmd::ReplyRestart, cmd::Ticks2s);
    switch (reply) {
    case 1:
        report.AppendEvent(QStringLiteral("Modem is in command mode.  Try flashing again with a lower port speed!"));
        return RestartReply::StillInCommandMode;
    case 2:
        DelayMs(cmd::PauseStart, line.waits());
        report.AppendEvent(QStringLiteral("Modem responded correctly -- starting modem code!"));
        return RestartReply::StartingModemCode;
    case 3:
        report.AppendEvent(QStringLiteral("Modem code is corrupt.  Try flashing again with a lower port speed!"));
        return RestartReply::Corrupt;
    default:
        break;
    }
    if (lostDuringWait(line, reply)) {
        report.AppendEvent(portLostEvent(state.SelectedPort));
        return RestartReply::PortLost;
    }
    report.AppendEvent(QStringLiteral("Modem is not responding.  Try flashing again with a lower port speed!"));
    return RestartReply::NoReply;
}

} // namespace vf
