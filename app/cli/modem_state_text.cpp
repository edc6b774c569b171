#include "modem_state_text.h"

#include "app/control/exit_codes.h"

namespace vf::cli {

namespace {

struct StateWords {
    ModemState state;
    const char *key;
    const char *text;
};

constexpr StateWords kWords[] = {
    {ModemState::Untouched, "untouched", "the modem untouched"},
    {ModemState::RunningItsCode, "running its code", "the modem running its code"},
    {ModemState::InBootLoader, "boot loader", "left in its boot loader"},
    {ModemState::InBootLoaderPartial, "boot loader with part of the firmware",
     "left in its boot loader with part of the firmware"},
    {ModemState::Unknown, "unknown", "the modem's state unknown"},
};

const StateWords &wordsOf(ModemState state)
{
    for (const StateWords &w : kWords) {
        if (w.state == state)
            return w;
    }
    return kWords[std::size(kWords) - 1];
}

} // namespace

QString modemStateKey(ModemState state) { return QString::fromLatin1(wordsOf(state).key); }

std::optional<ModemState> modemStateFromKey(const QString &key)
{
    for (const StateWords &w : kWords) {
        if (key == QLatin1String(w.key))
            return w.state;
    }
    return std::nullopt;
}

const char *describeModemState(ModemState state) { return wordsOf(state).text; }

bool modemNeedsAttention(ModemState state)
{
    switch (state) {
    case ModemState::Untouched:
    case ModemState::RunningItsCode:
        return false;
    case ModemState::InBootLoader:
    case ModemState::InBootLoaderPartial:
    case ModemState::Unknown:
        break;
    }
    return true;
}

bool stateSaidBeside(ExitCode code, ModemState state)
{
    return modemNeedsAttention(state) && code != ExitCode::DidNotComeBack;
}

} // namespace vf::cli
