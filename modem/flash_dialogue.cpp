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

bool EnterFlashMode(SerialLine &line, SharedState &state, ModemUi &ui)
{
    line.SetPortNumber(state.SelectedPort);
    bool result = false;
    try {
        // There is no COM0: a run whose box was unchecked before its first
        // tick has no port, and fails like any port that cannot be opened.
        if (!portInRange(state.SelectedPort))
            throw VfError("no port selected");
        line.OpenPort();
        if (state.PortCodeCorrupt[state.SelectedPort]) {
            // Known to sit in its boot loader already: nothing to send.
            ui.AppendEvent(withPort("Entering FLASH mode on COM", state.SelectedPort));
            result = true;
        } else {
            DelayMs(cmd::PauseShort, line.ticks());
            line.SendText(cmd::AtGBoot5);
            if (line.WaitForReplies(cmd::ReplyGBoot5, cmd::Ticks2s) == 2) {
                ui.AppendEvent(withPort("Entering FLASH mode on COM", state.SelectedPort));
                result = true;
            } else {
                ui.AppendEvent(QStringLiteral("Modem does not support FLASH capability!"));
                result = false;
                line.ClosePort();
            }
        }
    } catch (const std::exception &) {
        result = false;
        ui.AppendEvent(QStringLiteral("Could not open COM port -- aborting!"));
    }
    return result;
}

bool StartProgramming(SerialLine &line, SharedState &state, ModemUi &ui)
{
    DelayMs(cmd::PauseShort, line.ticks());
    line.SendText(cmd::AtProg);
    switch (line.WaitForReplies(cmd::ReplyProg, cmd::Ticks2s)) {
    case 2:
        ui.AppendEvent(withPort("Programming FLASHROM on COM", state.SelectedPort));
        return true;
    case 1:
        ui.AppendEvent(QStringLiteral("Modem does not support FLASH capability!"));
        line.ClosePort();
        return false;
    default:
        ui.AppendEvent(QStringLiteral("Modem not responding -- aborting!"));
        if (portInRange(state.SelectedPort))
            ui.setPortRow(state.SelectedPort, QStringLiteral("No modem found!"));
        line.ClosePort();
        return false;
    }
}

void AwaitFlashVerdict(SerialLine &line, SharedState &state, ModemUi &ui)
{
    ui.AppendEvent(QStringLiteral("Checking modem integrity..."));
    switch (line.WaitForReplies(cmd::ReplyVerdict, cmd::Ticks10s)) {
    case 1:
        break;
    case 2:
        ui.AppendEvent(QStringLiteral("Flash programming was not successful."));
        break;
    default:
        ui.AppendEvent(QStringLiteral("Modem did not respond positively within 10 seconds after flash"));
        break;
    }
    DelayMs(cmd::PauseVerdict, line.ticks());
    RestartModemCode(line, state, ui);
}

bool RestartModemCode(SerialLine &line, SharedState &, ModemUi &ui)
{
    DelayMs(cmd::PauseShort, line.ticks());
    line.SendText(cmd::AtGm);
    switch (line.WaitForReplies(cmd::ReplyRestart, cmd::Ticks2s)) {
    case 1:
        ui.AppendEvent(QStringLiteral("Modem is in command mode.  Try flashing again with a lower port speed!"));
        return false;
    case 2:
        DelayMs(cmd::PauseStart, line.ticks());
        ui.AppendEvent(QStringLiteral("Modem responded correctly -- starting modem code!"));
        return true;
    case 3:
        ui.AppendEvent(QStringLiteral("Modem code is corrupt.  Try flashing again with a lower port speed!"));
        return false;
    default:
        ui.AppendEvent(QStringLiteral("Modem is not responding.  Try flashing again with a lower port speed!"));
        return false;
    }
}

} // namespace vf
