/*
 * Builds the two messages about a firmware file that failed its check. Both start from the same
 * first-problem text, so log and question agree; the question adds a second line counting the
 * rest.
 */
#include "firmware_problem_text.h"

namespace vf {

namespace {

// "fw.hex, line 2: <the first problem>"
QString firstProblem(const QString &file, const FirmwareCheckResult &check)
{
    QString text = file;
    if (check.first.line > 0)
        text += QStringLiteral(", line ") + QString::number(check.first.line);
    text += QStringLiteral(": ") + QString::fromLocal8Bit(check.first.text.c_str());
    return text;
}

} // namespace

QString firmwareNotSentLine(const QString &file, const FirmwareCheckResult &check)
{
    return QStringLiteral("Nothing sent: ") + firstProblem(file, check);
}

QString firmwareProblemText(const QString &file, const FirmwareCheckResult &check)
{
    QString text = firstProblem(file, check);
    text += QLatin1Char('\n');
    // The count leaves out the problem already named: a file with three in all says "2 further
    // problems."
    switch (check.furtherProblems) {
    case 0:
        text += QStringLiteral("No further problems.");
        break;
    case 1:
        text += QStringLiteral("1 further problem.");
        break;
    default:
        text += QString::number(check.furtherProblems) + QStringLiteral(" further problems.");
        break;
    }
    return text;
}

} // namespace vf
