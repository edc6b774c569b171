/*
 * Reads the flash record and prints it as a table, as CSV or as its own lines. showHistory picks
 * the form, readRecordFile reads the file in chunks and hands whole lines to
 * HistoryRows::addLines, which turns each record into its row at once, and text() joins the rows
 * that were kept. Line numbers are carried from chunk to chunk so that skipped lines can be named
 * afterwards. Rows go to standard output; a missing or unreadable record and the skipped lines are
 * told on standard error.
 */
#include "history.h"

#include "rack_view.h"

#include "app/control/exit_codes.h"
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

// A field that holds a string, else empty (a missing or foreign field shows as "-").
std::string stringField(const QJsonValue &v) { return v.isString() ? v.toString().toStdString() : std::string(); }

std::string orDash(const std::string &s) { return s.empty() ? "-" : s; }

// A JSON number as it was written: integers without a fraction, others in
// their shortest form.
std::string number(double d)
{
    return QByteArray::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
}

// Null and missing fields both come out empty; arrays and objects stay on one line as compact
// JSON, whose commas and quotes csvField then takes care of.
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

// A quote inside a quoted field is doubled: a"b,c becomes "a""b,c", while a plain abc goes out
// untouched.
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
    // The cut below needs 19 characters, with the 'T' at index 10; anything shorter is shown as it
    // stands, and an empty one as "-".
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

// Reads the whole record file into `rows`. False with errno set when it
// cannot be opened or read; a missing file sets `missing` instead.
bool readRecordFile(const std::string &path, HistoryRows &rows, bool &missing)
{
    missing = false;
    const files::Handle fd = files::openForReading(path);
    if (fd < 0) {
        // A missing file counts as read: this returns true with no rows added, and the caller
        // tells it apart by `missing`. Any other failure to open returns false with errno as the
        // open left it.
        missing = errno == ENOENT;
        return missing;
    }
    files::Status status;
    if (!files::statusOf(fd, status) || !status.regular()) {
        // Closing the file may change errno, so the error is chosen before and set again after;
        // the caller prints it.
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
        // No line end yet: a line longer than one chunk keeps growing in the buffer until its end
        // arrives.
        if (end < 0)
            continue;
        const QByteArrayView whole(buffer.constData(), end + 1);
        rows.addLines(whole, lineNumber);
        lineNumber += static_cast<uint64_t>(whole.count('\n'));
        buffer.remove(0, end + 1);
    }
    files::closeFile(fd);
    // A last line without its line end: torn, unless it is whole all the same.
    if (!buffer.isEmpty())
        rows.addLines(buffer, lineNumber);
    return true;
}

// A record's result as the table shows it: a rack's words for a result's
// word; what an older record holds (words already) as it is.
std::string resultShown(const std::string &word)
{
    if (const std::optional<RunResult> result = runResultWorded(word))
        return resultText(*result);
    return word;
}

// The cells stand in the order of the header in text(), which pairs them by position alone. An
// adapter, when the record has one, is shown in preference to the device, put under the by-id
// folder first so that shortDevice gets a path in both cases.
std::array<std::string, 9> tableCells(const QJsonObject &r)
{
    std::string identification = orDash(stringField(r.value("identification_before")));
    if (const std::string after = stringField(r.value("identification_after")); !after.empty())
        identification += " -> " + after;
    const std::string adapter = stringField(r.value("adapter"));
    return {startedText(stringField(r.value("started"))),
            orDash(stringField(r.value("host"))),
            orDash(stringField(r.value("port"))),
            orDash(adapter.empty() ? shortDevice(stringField(r.value("device"))) : shortDevice("/dev/serial/by-id/" + adapter)),
            identification,
            orDash(baseName(stringField(r.value("file")))),
            orDash(stringField(r.value("sha256")).substr(0, kShortHash)),
            orDash(resultShown(stringField(r.value("result")))),
            secondsText(r.value("seconds"))};
}

// Header and rows both walk kRecordFields, which keeps each value under its own name.
std::string csvHeader()
{
    std::vector<QJsonValue> fields;
    for (const char *name : kRecordFields)
        fields.emplace_back(QString::fromLatin1(name));
    return csvRow(fields);
}

} // namespace

void HistoryRows::addLines(QByteArrayView text, uint64_t firstLine)
{
    uint64_t number = firstLine;
    std::vector<QJsonValue> fields;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        if (!line.isEmpty() && line.back() == '\r')
            line.chop(1);
        // The number is taken before the line is looked at, so blank lines use one up too: in "x",
        // "", "torn" the skipped line is reported as 3, its place in the file.
        const uint64_t at = number++;
        if (line.trimmed().isEmpty())
            continue;
        const std::optional<QJsonObject> record = parseRecordLine(line);
        if (!record) {
            skipped_.push_back(at);
            continue;
        }
        switch (form_) {
        case HistoryForm::Table:
            cells_.push_back(tableCells(*record));
            // With `last_` 2, the third record pushes out the first. 0 keeps them all.
            if (last_ > 0 && cells_.size() > last_)
                cells_.pop_front();
            continue;
        case HistoryForm::Csv:
            fields.clear();
            for (const char *name : kRecordFields)
                fields.push_back(record->value(QLatin1String(name)));
            rows_.push_back(csvRow(fields));
            break;
        case HistoryForm::Lines:
            // Copied, as the view points into the reader's buffer, which drops these bytes once
            // addLines returns.
            rows_.emplace_back(line.data(), static_cast<size_t>(line.size()));
            break;
        }
        if (last_ > 0 && rows_.size() > last_)
            rows_.pop_front();
    }
}

std::string HistoryRows::text() const
{
    std::string out;
    if (form_ == HistoryForm::Csv)
        out = csvHeader() + "\n";
    if (form_ != HistoryForm::Table) {
        for (const std::string &row : rows_)
            out += row + "\n";
        return out;
    }
    // A table without records prints nothing, not even its header, whereas CSV has its header by
    // now.
    if (cells_.empty())
        return out;
    const std::array<std::string, kTableColumns> header{
        "Started (UTC)", "Host", "Port", "Device", "Identification before -> after", "File", "SHA-256", "Result",
        "Seconds"};
    std::array<size_t, kTableColumns> widths{};
    for (size_t c = 0; c < kTableColumns; ++c)
        widths[c] = header[c].size();
    // Each width is the largest of the header and the cells kept, so the subtraction in `add`
    // cannot go below zero.
    for (const auto &row : cells_) {
        for (size_t c = 0; c < kTableColumns; ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    // Pads each column but the last to its width plus two blanks: "-" in a column 4 wide is
    // followed by 5. The last is left bare so that no line ends in blanks.
    const auto add = [&](const std::array<std::string, kTableColumns> &row) {
        for (size_t c = 0; c + 1 < kTableColumns; ++c) {
            out += row[c];
            out.append(widths[c] - row[c].size() + 2, ' ');
        }
        out += row[kTableColumns - 1];
        out += '\n';
    };
    add(header);
    for (const auto &row : cells_)
        add(row);
    return out;
}

// A null field leaves its place empty, so the columns stay aligned: "a", null, 3 gives a,,3.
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

// CSV wins when both it and JSON are asked for. Skipped lines do not change the status, which is
// then printedStatus's alone.
ExitCode showHistory(const Options &options, const CliIo &io)
{
    const std::string path = recordPlace(options.record).path;
    HistoryRows rows(options.csv ? HistoryForm::Csv : options.json ? HistoryForm::Lines : HistoryForm::Table,
                     static_cast<size_t>(options.last));
    bool missing = false;
    if (!readRecordFile(path, rows, missing)) {
        io.err << "vintrelle-flash: cannot read the flash record " << path << ": " << std::strerror(errno) << "\n";
        io.err.flush();
        return ExitCode::RunError;
    }
    if (missing)
        io.err << "vintrelle-flash: no flash record yet (" << path << ")\n";
    for (uint64_t line : rows.skippedLines())
        io.err << "vintrelle-flash: " << path << ", line " << line << ": not a whole flash record; skipped\n";
    // The messages are flushed before the first row is written, so they come ahead of the output.
    io.err.flush();
    io.out << rows.text();
    return printedStatus(io);
}

} // namespace vf::cli
