#include "probe.h"

#include "delay.h"
#include "flash_dialogue.h"
#include "modem_commands.h"
#include "platform/com_table.h"
#include "platform/errors.h"

#include <stdexcept>

namespace vf {

namespace {

// An event line that names the port: `before` the port's name, `after` it.
QString portText(const DialogueReport &report, const char *before, uint16_t n, const char *after)
{
    return QString::fromLatin1(before) + report.portName(n) + QString::fromLatin1(after);
}

// The identification as the modem sent it, fit to be shown: Latin-1, control
// characters left out (a device that is not what it claims may send
// anything), blanks around it trimmed.
QString identificationText(const std::string &reply)
{
    QString text;
    for (const char ch : reply) {
        const auto c = static_cast<uint8_t>(ch);
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
            text += QChar(c);
    }
    return text.trimmed();
}

// The device went away during the probe: the dialogue ends there.
struct PortLost : std::runtime_error {
    PortLost() : std::runtime_error("port lost") {}
};

// A reply wait of the probe; a device that went away ends the probe.
template <class Answer>
Answer awaitProbeAnswer(SerialLine &line, cmd::ReplyList<Answer> list, int32_t limitTicks)
{
    const Answer answer = cmd::awaitAnswer(line, list, limitTicks);
    if (answer == Answer::None && line.hungUp())
        throw PortLost();
    return answer;
}

ProbeOutcome probeDialogue(uint16_t n, SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    ProbeOutcome outcome = ProbeOutcome::ModemFound;
    line.openPort();
    line.sendText(cmd::kAt);
    switch (awaitProbeAnswer(line, cmd::kAnswersToAt, cmd::kTicks2s)) {
    case cmd::AtAnswer::CommandMode:
        report.appendEvent(portText(report, "Device Present on ", n, "."));
        state.portPresent[n] = true;
        break;
    case cmd::AtAnswer::BootLoader:
        report.appendEvent(portText(report, "Modem on ", n, " in flash mode... resetting!"));
        delayMs(cmd::kPauseShort, line.waits());
        line.sendText(cmd::kAtGm);
        switch (awaitProbeAnswer(line, cmd::kAnswersToProbeRestart, cmd::kTicks3s)) {
        case cmd::ProbeRestartAnswer::CodeStarts:
            state.portPresent[n] = true;
            outcome = ProbeOutcome::RestartedFromBootLoader;
            delayMs(cmd::kPauseStart, line.waits());
            break;
        case cmd::ProbeRestartAnswer::CodeCorrupt:
            state.portPresent[n] = true;
            state.portCodeCorrupt[n] = true;
            outcome = ProbeOutcome::CodeCorrupt;
            report.appendEvent(portText(report, "Modem code on ", n, " is corrupt."));
            break;
        case cmd::ProbeRestartAnswer::None:
            outcome = ProbeOutcome::BootLoaderSilent; // the row keeps its text; no identification is tried
            break;
        }
        break;
    case cmd::AtAnswer::None:
        report.appendEvent(portText(report, "No device present on ", n, "."));
        report.setPortRow(n, QStringLiteral("No modem found!"));
        state.portPresent[n] = false;
        outcome = ProbeOutcome::NoAnswer;
        break;
    }
    delayMs(cmd::kPauseShort, line.waits());
    if (state.portPresent[n]) {
        line.sendText(cmd::kAtI3);
        const cmd::IdentAnswer identified = awaitProbeAnswer(line, cmd::kAnswersToIdent, cmd::kTicks2s);
        // The family's name ends the wait; the reply line it stands in says
        // which modem it is. Looked at, never waited for: the dialogue, its
        // timing and its trace stay as they are.
        if (identified == cmd::IdentAnswer::OfTheFamily)
            report.identifyPort(n, identificationText(line.currentReplyLine()));
        if (identified == cmd::IdentAnswer::None) {
            report.setPortRow(n, QStringLiteral("Not a Tarrowline Vintrelle modem"));
            state.portPresent[n] = false;
            outcome = ProbeOutcome::NotOfTheFamily;
        } else {
            report.setPortRow(n, QStringLiteral("Tarrowline Vintrelle modem found!"));
            ++state.modemsFound;
            report.portIdentified(n);
            state.portIdentified[n] = true;
        }
    }
    return outcome;
}

} // namespace

ProbeOutcome probePort(uint16_t n, SerialLine &line, DiscoveryState &state, DialogueReport &report)
{
    state.probePortNumber = n;
    line.setPortNumber(state.probePortNumber);
    const bool indexable = isComPort(n);
    try {
        if (!indexable)
            throw VfError("no such port");
        report.identifyPort(n, QString());
        const ProbeOutcome outcome = probeDialogue(n, line, state, report);
        report.explainPort(n, QString());
        return outcome;
    } catch (const PortLost &) {
        report.appendEvent(portLostEvent(report, n));
        report.setPortRow(n, QStringLiteral("No modem found!"));
        return ProbeOutcome::LineFailed;
    } catch (const std::exception &) {
        if (!indexable)
            return ProbeOutcome::CannotOpen;
        report.setPortRow(n, QStringLiteral("No modem found!"));
        if (line.isOpen())
            return ProbeOutcome::LineFailed;
        report.explainPort(n, explainOpenFailure(line.devicePath(), line.lastOpenFailure()));
        return ProbeOutcome::CannotOpen;
    }
}

} // namespace vf
