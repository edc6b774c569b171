/*
 * Turns a flash run into one line of JSON, appends it to a record file and reads such lines back.
 * recordOfRun fills in what the run and the machine can tell; the times, port, device, adapter,
 * front end, result and exit code are left for its caller to set before appendRecord serialises
 * the record through recordLine. Optional values that are absent are written as null, so every
 * line has the same fields in the same order. A failed append is put into words by
 * recordFailureText.
 */
#include "flash_record.h"

#include "platform/com_ports.h"
#include "platform/files.h"
#include "platform/machine_identity.h"
#include "upload/transfer_progress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vf {

namespace {

QString text(const std::string &bytes) { return QString::fromLocal8Bit(bytes.c_str()); }

QJsonValue textOrNull(const std::string &bytes) { return bytes.empty() ? QJsonValue() : QJsonValue(text(bytes)); }
QJsonValue textOrNull(const QString &s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); }

// In UTC, so stamps from machines in different time zones compare directly. An invalid time
// becomes null.
QJsonValue stamp(const QDateTime &t) { return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue(); }

// One value as JSON text: QJsonDocument quotes and escapes it.
QByteArray json(const QJsonValue &value)
{
    // QJsonDocument takes only an array or object at the top, so the value travels in a
    // one-element array and the brackets are cut off again: ["a"] gives "a" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The reason in a few plain words; the system's own text for the rare ones.
std::string reasonOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "the file system is read-only";
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "the disk is full";
    case ENOENT: return "no such folder";
    case ENOTDIR: return "a part of its path is not a folder";
    case EISDIR: return "it is a folder";
    default: break;
    }
    std::string s = std::strerror(error);
    // Lower case because the reason follows a colon. The cast is needed since tolower is undefined
    // for negative char values.
    if (!s.empty())
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

} // namespace

FlashRecord recordOfRun(const FlashRunOutcome &run)
{
    FlashRecord r;
    r.host = hostName();
    r.user = userName();
    r.programVersion = VF_VERSION;
    r.speed = run.speed;
    if (run.firmware) {
        r.file = run.firmware->path;
        // Once the file has changed after its check, the checked size and hash no longer describe
        // it; they stay unset and only the path is recorded.
        if (run.uploadError != TransferResult::ChangedAfterCheck) {
            r.size = run.firmware->size;
            r.sha256 = run.firmware->sha256;
        }
    }
    if (run.verdict) {
        r.verdict = run.verdict->verdict;
        r.restart = run.verdict->restart;
    }
    return r;
}

// The by-id name looked up for the device wins; the ports found earlier are searched only when
// there is none. Empty means no adapter name is known.
std::string adapterOf(const PortMap &ports, const std::string &device)
{
    if (std::string name = byIdNameOf(device); !name.empty())
        return name;
    if (!ports.found())
        return {};
    const std::string target = files::resolvedPath(device);
    for (const FoundPort &p : ports.found()->ports) {
        // Two paths to one device match through their resolved target. An empty target is ruled
        // out first, or a path that did not resolve would match any port without a target.
        if (!p.byIdName.empty() && (p.device == device || (!target.empty() && p.target == target)))
            return p.byIdName;
    }
    return {};
}

QByteArray recordLine(const FlashRecord &r)
{
    // The order must be that of kRecordFields, since names and values are paired by index. Seconds
    // are rounded to milliseconds: 12.34567 becomes 12346 / 1000 = 12.346.
    const QJsonValue values[] = {
        stamp(r.started),
        stamp(r.ended),
        text(r.host),
        text(r.user),
        text(r.programVersion),
        QString::fromLatin1(frontEndName(r.frontEnd)),
        text(r.port),
        text(r.device),
        textOrNull(r.adapter),
        textOrNull(r.identificationBefore),
        textOrNull(r.identificationAfter),
        text(r.file),
        r.size ? QJsonValue(static_cast<qint64>(*r.size)) : QJsonValue(),
        textOrNull(r.sha256),
        r.speed,
        r.verdict ? QJsonValue(QString::fromLatin1(verdictWord(*r.verdict))) : QJsonValue(),
        r.restart ? QJsonValue(QString::fromLatin1(restartWord(*r.restart))) : QJsonValue(),
        QString::fromLatin1(cli::resultWord(r.result)),
        cli::exitNumber(r.exitCode),
        std::round(r.seconds * 1000.0) / 1000.0,
    };
    // Catches a value or field added on one side only, but not two that are swapped.
    static_assert(std::size(values) == kRecordFields.size());
    // Joined by hand because QJsonObject sorts its keys, which would lose the field order. The
    // names are not escaped, so they must be plain.
    QByteArray line = "{";
    for (size_t k = 0; k < kRecordFields.size(); ++k) {
        if (k > 0)
            line += ',';
        line += '"';
        line += kRecordFields[k];
        line += "\":";
        line += json(values[k]);
    }
    line += "}\n";
    return line;
}

std::optional<QJsonObject> parseRecordLine(QByteArrayView line)
{
    // A quick look first: most lines of a record are records, and anything
    // that does not start as one is not.
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    // The empty test comes first because front() and back() need at least one character.
    if (line.isEmpty() || line.front() != '{' || line.back() != '}')
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QJsonObject o = doc.object();
    // Only these three fields are checked, so a reader must allow for others being absent or null.
    // A record whose start time was written as null is not accepted.
    if (!o.value("started").isString() || !o.value("result").isString() || !o.value("exit_code").isDouble())
        return std::nullopt;
    return o;
}

files::AppendResult appendRecord(const std::string &path, const FlashRecord &record, unsigned folderMode)
{
    const QByteArray line = recordLine(record);
    return files::appendWholeLine(path, line.toStdString(), folderMode);
}

QString recordFailureText(const std::string &path, const files::AppendResult &failure)
{
    std::string reason;
    switch (failure.failure) {
    case files::AppendFailure::None: return {};
    case files::AppendFailure::FolderNotMade: reason = "its folder cannot be made: " + reasonOf(failure.error); break;
    case files::AppendFailure::NotOpened:
    case files::AppendFailure::NotWritten: reason = reasonOf(failure.error); break;
    case files::AppendFailure::SymbolicLink: reason = "it is a symbolic link, which is not followed"; break;
    case files::AppendFailure::NotRegularFile:
        // The error number tells a folder from other things that are not regular files.
        reason = failure.error == EISDIR ? "it is a folder" : "it is not a regular file";
        break;
    case files::AppendFailure::NotSynced: reason = "the disk did not confirm the write: " + reasonOf(failure.error); break;
    }
    return QStringLiteral("Could not write the flash record ") + text(path) + QStringLiteral(": ")
        + text(reason) + QLatin1Char('.');
}

} // namespace vf
