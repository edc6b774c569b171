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

} // namespace

bool EnterFlashMode(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    return bringIntoBootLoader(line, state, report) == FlashModeResult::BootLoader;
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
            if (line.WaitForReplies(cmd::ReplyGBoot5, cmd::Ticks2s) == 2) {
                report.AppendEvent(withPort("Entering FLASH mode on COM", state.SelectedPort));
                result = FlashModeResult::BootLoader;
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

bool StartProgramming(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    DelayMs(cmd::PauseShort, line.waits());
    line.SendText(cmd::AtProg);
    switch (line.WaitForReplies(cmd::ReplyProg, cmd::Ticks2s)) {
    case 2:
        report.AppendEvent(withPort("Programming FLASHROM on COM", state.SelectedPort));
        return true;
    case 1:
        report.AppendEvent(QStringLiteral("Modem does not support FLASH capability!"));
        line.ClosePort();
        return false;
    default:
        report.AppendEvent(QStringLiteral("Modem not responding -- aborting!"));
        if (portInRange(state.SelectedPort))
            report.setPortRow(state.SelectedPort, QStringLiteral("No modem found!"));
        line.ClosePort();
        return false;
    }
}

VerdictReplies AwaitFlashVerdict(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    VerdictReplies replies;
    report.AppendEvent(QStringLiteral("Checking modem integrity..."));
    replies.verdict = line.WaitForReplies(cmd::ReplyVerdict, cmd::Ticks10s);
    switch (replies.verdict) {
    case 1:
        break;
    case 2:
        report.AppendEvent(QStringLiteral("Flash programming was not successful."));
        break;
    default:
        report.AppendEvent(QStringLiteral("Modem did not respond positively within 10 seconds after flash"));
        break;
    }
    DelayMs(cmd::PauseVerdict, line.waits());
    replies.restart = startModemCode(line, state, report);
    return replies;
}

bool RestartModemCode(SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    return startModemCode(line, state, report) == 2;
}

int startModemCode(SerialLine &line, DiscoveryState &, DialogueReport &report)
{
    DelayMs(cmd::PauseShort, line.waits());
    line.SendText(cmd::AtGm);
    const int reply = line.WaitForReplies(cmd::ReplyRestart, cmd::Ticks2s);
    switch (reply) {
    case 1:
        report.AppendEvent(QStringLiteral("Modem is in command mode.  Try flashing again with a lower port speed!"));
        break;
    case 2:
        DelayMs(cmd::PauseStart, line.waits());
        report.AppendEvent(QStringLiteral("Modem responded correctly -- starting modem code!"));
        break;
    case 3:
        report.AppendEvent(QStringLiteral("Modem code is corrupt.  Try flashing again with a lower port speed!"));
        break;
    default:
        report.AppendEvent(QStringLiteral("Modem is not responding.  Try flashing again with a lower port speed!"));
        break;
    }
    return reply;
}

} // namespace vf
