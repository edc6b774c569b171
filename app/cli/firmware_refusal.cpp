#include "firmware_refusal.h"

#include "app/control/firmware_problem_text.h"

#include <QJsonObject>
#include <QStringList>

namespace vf::cli {

std::optional<ExitCode> refusalOfCheckedFirmware(CliOutput &out, const std::string &file,
                                                 const FirmwareCheckResult &check, const std::string &expectedSha256,
                                                 bool force)
{
    if (check.sha256.empty()) {
        out.notice("firmware file '" + file + "': " + check.first.text);
        return ExitCode::BadArguments;
    }
    // The file checked by whoever asked for these bytes (a rack, a script)
    // and the file found here must be the same: a folder or a name
    // redirected since would otherwise send another file under its name.
    if (!expectedSha256.empty() && check.sha256 != expectedSha256) {
        out.notice("firmware file '" + file + "' is not the file expected: its SHA-256 is " + check.sha256 + ", not "
                   + expectedSha256 + "; nothing was sent");
        return ExitCode::BadArguments;
    }
    if (check.passed)
        return std::nullopt;
    // The window's question, said here; --force is the answer "Send anyway".
    tellFirmwareProblems(out, firmwareProblemText(localText(file), check));
    if (!force) {
        out.notice("the file was not sent; --force sends it as it is");
        return ExitCode::FirmwareRejected;
    }
    out.notice("--force: sending it as it is");
    return std::nullopt;
}

void tellFirmwareProblems(CliOutput &out, const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k == 0 || !out.json())
            out.notice(lines[k].toLocal8Bit().toStdString());
        else
            out.object(QJsonObject{{"event", "notice"}, {"message", lines[k]}});
    }
}

} // namespace vf::cli
