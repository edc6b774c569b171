/*
 * Settles where the record goes and which front end and port it names, from the caller's arguments
 * and the environment as it stands at each call.
 */
#include "record_place.h"

#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace vf {

namespace {

// An unset variable and an empty one both come back empty, so either falls through to the next
// choice.
std::string variable(const char *name) { return qgetenv(name).toStdString(); }

} // namespace

RecordPlace recordPlace(const std::optional<std::string> &chosen, bool none)
{
    if (none)
        return {};
    if (chosen && !chosen->empty())
        return RecordPlace{files::normalAbsolutePath(*chosen)};
    if (const std::string named = variable(kRecordVariable); !named.empty())
        return RecordPlace{files::normalAbsolutePath(named)};
    std::string state = variable("XDG_STATE_HOME");
    if (state.empty() || state.front() != '/') {
        std::string home = variable("HOME");
        if (home.empty())
            home = QFile::encodeName(QDir::homePath()).toStdString();
        state = home + "/.local/state";
    }
    // Only this default place asks for 0700; a named file keeps RecordPlace's 0755.
    return RecordPlace{files::normalAbsolutePath(state + "/vintrelle-flash/flashes.jsonl"), 0700};
}

FrontEnd recordedFrontEnd(FrontEnd own)
{
    // A word missing from kFrontEndWords counts as unset.
    return frontEndNamed(variable(kRecordFrontEndVariable)).value_or(own);
}

std::string recordedPortName()
{
    return variable(kRecordPortVariable);
}

} // namespace vf
