#include "history.h"

#include "rack_view.h"

#include "app/control/flash_record.h"
#include "app/control/record_place.h"
#include "platform/files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vf::cli {

namespace {

// Bytes per read of the record.
constexpr size_t kReadChunk = 256 * 1024;
// Of the SHA-256, the table shows this many digits: enough to tell files apart at a glance.
constexpr int kShortHash = 12;

std::string text(const QJsonValue &v) { return v.isString() ? v.toString().toStdString() : std::string(); }

std::string orDash(const std::string &s) { return s.empty() ? "-" : s; }

std::string padded(const std::string &s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A JSON number as it was written: integers without a fraction, others in
// their shortest form.
std::string number(double d)
{
    return QByteArray::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
}

std::string fieldText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString().toStdString();
    case QJsonValue::Double: return number(v.toDouble());
    case QJsonValue::Bool: return v.toBool() ? "true" : "false";
    case QJsonValue::Array: return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    case QJsonValue::Object: return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return {};
}

std::string csvField(const std::string &s)
{
    const bool quote = s.find_first_of(",\"\r\n") != std::string::npos
        || (!s.empty() && (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t'));
    if (!quote)
        return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + '"';
}

std::string baseName(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "2026-12-17T13:30:05.123Z" -> "2026-12-17 13:30:05"
std::string startedText(const std::string &iso)
{
    if (iso.size() < 19)
        return orDash(iso);
    std::string s = iso.substr(0, 19);
    s[10] = ' ';
    return s;
}

std::string secondsText(const QJsonValue &v)
{
    if (!v.isDouble())
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v.toDouble());
    return buf;
}

// Reads the whole record file into `content`. False with errno set when it
// cannot be opened or read; a missing file sets `missing` instead.
bool readRecordFile(const std::string &path, size_t last, RecordFileContent &content, bool &missing)
{
    missing = false;
    const files::Handle fd = files::openForReading(path);
    if (fd < 0) {
        missing = errno == ENOENT;
        return missing;
    }
    files::Status status;
    if (!files::statusOf(fd, status) || !status.regular()) {
        const int err = status.kind == files::Status::Kind::Directory ? EISDIR : EINVAL;
        files::closeFile(fd);
        errno = err;
        return false;
    }
    files::adviseSequentialRead(fd);
    QByteArray buffer;
    QByteArray chunk(static_cast<qsizetype>(kReadChunk), '\0');
    uint64_t lineNumber = 1;
    for (;;) {
        const ssize_t n = files::readNext(fd, chunk.data(), kReadChunk);
        if (n < 0) {
            const int err = errno;
            files::closeFile(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        buffer.append(chunk.constData(), n);
        // Whole lines now; the rest waits for the next read.
        const qsizetype end = buffer.lastIndexOf('\n');
        if (end < 0)
            continue;
        const QByteArrayView whole(buffer.constData(), end + 1);
        readRecordLines(whole, last, content, lineNumber);
        lineNumber += static_cast<uint64_t>(whole.count('\n'));
        buffer.remove(0, end + 1);
    }
    files::closeFile(fd);
    // A last line without its line end: torn, unless it is whole all the same.
    if (!buffer.isEmpty())
        readRecordLines(buffer, last, content, lineNumber);
    return true;
}

} // namespace

void readRecordLines(QByteArrayView text, size_t last, RecordFileContent &content, uint64_t firstLine)
{
    uint64_t number = firstLine;
    while (!text.isEmpty()) {
        qsizetype end = text.indexOf('\n');
        const QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        QByteArrayView bare = line;
        if (!bare.isEmpty() && bare.back() == '\r')
            bare.chop(1);
        if (!bare.trimmed().isEmpty()) {
            if (std::optional<QJsonObject> record = parseRecordLine(bare)) {
                content.entries.push_back({std::move(*record), bare.toByteArray()});
                if (last > 0 && content.entries.size() > last)
                    content.entries.pop_front();
            } else {
                content.skippedLines.push_back(number);
            }
        }
        ++number;
    }
}

std::string csvRow(const std::vector<QJsonValue> &fields)
{
    std::string row;
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0)
            row += ',';
        row += csvField(fieldText(fields[k]));
    }
    return row;
}

std::string recordCsv(const RecordFileContent &content)
{
    std::string csv;
    std::vector<QJsonValue> fields;
    for (const char *name : kRecordFields)
        fields.emplace_back(QString::fromLatin1(name));
    csv += csvRow(fields) + "\n";
    for (const RecordFileContent::Entry &e : content.entries) {
        fields.clear();
        for (const char *name : kRecordFields)
            fields.push_back(e.record.value(QLatin1String(name)));
        csv += csvRow(fields) + "\n";
    }
    return csv;
}

std::vector<std::string> recordTable(const RecordFileContent &content)
{
    constexpr size_t kColumns = 9;
    using Row = std::array<std::string, kColumns>;
    std::vector<Row> rows{{"Started (UTC)", "Host", "Port", "Device", "Identification before -> after", "File",
                           "SHA-256", "Result", "Seconds"}};
    rows.reserve(content.entries.size() + 1);
    for (const RecordFileContent::Entry &e : content.entries) {
        const QJsonObject &r = e.record;
        std::string identification = orDash(text(r.value("identification_before")));
        if (const std::string after = text(r.value("identification_after")); !after.empty())
            identification += " -> " + after;
        const std::string adapter = text(r.value("adapter"));
        rows.push_back({startedText(text(r.value("started"))), orDash(text(r.value("host"))),
                        orDash(text(r.value("port"))),
                        orDash(adapter.empty() ? shortDevice(text(r.value("device")))
                                               : shortDevice("/dev/serial/by-id/" + adapter)),
                        identification, orDash(baseName(text(r.value("file")))),
                        orDash(text(r.value("sha256")).substr(0, kShortHash)), orDash(text(r.value("result"))),
                        secondsText(r.value("seconds"))});
    }
    std::array<size_t, kColumns> widths{};
    for (const Row &row : rows) {
        for (size_t c = 0; c < kColumns; ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const Row &row : rows) {
        std::string line;
        for (size_t c = 0; c + 1 < kColumns; ++c)
            line += padded(row[c], widths[c]) + "  ";
        line += row[kColumns - 1];
        lines.push_back(std::move(line));
    }
    return lines;
}

int showHistory(const Options &options, const CliIo &io)
{
    const std::string path = recordPlace(options.record).path;
    RecordFileContent content;
    bool missing = false;
    if (!readRecordFile(path, static_cast<size_t>(options.last), content, missing)) {
        io.err << "vintrelle-flash: cannot read the flash record " << path << ": " << std::strerror(errno) << "\n";
        io.err.flush();
        return 1;
    }
    if (missing) {
        io.err << "vintrelle-flash: no flash record yet (" << path << ")\n";
    }
    for (uint64_t line : content.skippedLines)
        io.err << "vintrelle-flash: " << path << ", line " << line << ": not a whole flash record; skipped\n";
    io.err.flush();

    std::string out;
    if (options.csv) {
        out = recordCsv(content);
    } else if (options.json) {
        for (const RecordFileContent::Entry &e : content.entries) {
            out.append(e.line.constData(), static_cast<size_t>(e.line.size()));
            out += '\n';
        }
    } else if (!content.entries.empty()) {
        for (const std::string &line : recordTable(content))
            out += line + "\n";
    }
    io.out << out;
    io.out.flush();
    if (!io.out) {
        io.err << "vintrelle-flash: cannot write to standard output\n";
        io.err.flush();
        return 1;
    }
    return 0;
}

} // namespace vf::cli
