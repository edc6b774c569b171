#include "record_place.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <filesystem>
#include <system_error>

namespace vf {

namespace {

std::string absolute(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

std::string variable(const char *name) { return qgetenv(name).toStdString(); }

} // namespace

RecordPlace recordPlace(const std::optional<std::string> &chosen, bool none)
{
    if (none)
        return {};
    if (chosen && !chosen->empty())
        return RecordPlace{absolute(*chosen)};
    if (const std::string named = variable(kRecordVariable); !named.empty())
        return RecordPlace{absolute(named)};
    std::string state = variable("XDG_STATE_HOME");
    if (state.empty() || state.front() != '/') {
        std::string home = variable("HOME");
        if (home.empty())
            home = QFile::encodeName(QDir::homePath()).toStdString();
        state = home + "/.local/state";
    }
    return RecordPlace{absolute(state + "/vintrelle-flash/flashes.jsonl"), 0700};
}

FrontEnd recordedFrontEnd(FrontEnd own)
{
    return frontEndNamed(variable(kRecordFrontEndVariable)).value_or(own);
}

std::string recordedPortName()
{
    return variable(kRecordPortVariable);
}

} // namespace vf
