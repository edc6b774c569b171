#include "probe.h"

#include "delay.h"
#include "modem_commands.h"
#include "platform/errors.h"

namespace vf {

namespace {

QString comText(const char *before, uint16_t n, const char *after)
{
    return QString::fromLatin1(before) + QString::number(n) + QString::fromLatin1(after);
}

void probeDialogue(uint16_t n, SerialLine &line, SharedState &state, ModemUi &ui)
{
    line.OpenPort();
    line.SendText(cmd::At);
    switch (line.WaitForReplies(cmd::ReplyAt, cmd::Ticks2s)) {
    case 1:
        ui.AppendEvent(comText("Device Present on COM", n, "."));
        state.PortPresent[n] = true;
        break;
    case 2:
        ui.AppendEvent(comText("Modem on COM", n, " in flash mode... resetting!"));
        DelayMs(cmd::PauseShort, line.ticks());
        line.SendText(cmd::AtGm);
        switch (line.WaitForReplies(cmd::ReplyProbeGm, cmd::Ticks3s)) {
        case 1:
            state.PortPresent[n] = true;
            DelayMs(cmd::PauseStart, line.ticks());
            break;
        case 2:
            state.PortPresent[n] = true;
            state.PortCodeCorrupt[n] = true;
            ui.AppendEvent(comText("Modem code on COM", n, " is corrupt."));
            break;
        default:
            break; // the row keeps its text; no identification is tried
        }
        break;
    default:
        ui.AppendEvent(comText("No device present on COM", n, "."));
        ui.setPortRow(n, QStringLiteral("No modem found!"));
        state.PortPresent[n] = false;
        break;
    }
    DelayMs(cmd::PauseShort, line.ticks());
    if (state.PortPresent[n]) {
        line.SendText(cmd::AtI3);
        if (line.WaitForReplies(cmd::ReplyI3, cmd::Ticks2s) == 0) {
            ui.setPortRow(n, QStringLiteral("Not a Tarrowline Vintrelle modem"));
            state.PortPresent[n] = false;
        } else {
            ui.setPortRow(n, QStringLiteral("Tarrowline Vintrelle modem found!"));
            ++state.ModemsFound;
            ui.checkPortBox(n);
            state.PortIdentified[n] = true;
        }
    }
}

} // namespace

void ProbePort(uint16_t n, SerialLine &line, SharedState &state, ModemUi &ui)
{
    state.ProbePortNumber = n;
    line.SetPortNumber(state.ProbePortNumber);
    const bool indexable = n >= 1 && n <= 4;
    try {
        if (!indexable)
            throw VfError("no such port");
        probeDialogue(n, line, state, ui);
        ui.explainPort(n, QString());
    } catch (const std::exception &) {
        if (indexable) {
            ui.setPortRow(n, QStringLiteral("No modem found!"));
            if (!line.isOpen())
                ui.explainPort(n, explainOpenFailure(line.devicePath(), line.lastOpenFailure()));
        }
    }
    ui.handBack(static_cast<uint16_t>(n + 1));
    line.ClosePort();
}

} // namespace vf
