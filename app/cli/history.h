#pragma once
// --history: the flash record (app/control/flash_record.h) read back, as a
// table for a person, as CSV for a spreadsheet, or as its own JSON lines.
// It opens nothing but the record: no port, no display.
#include "cli_options.h"
#include "cli_output.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vf::cli {

// The records of a record file, in the file's order (newest last).
struct RecordFileContent {
    struct Entry {
        QJsonObject record;
        QByteArray line; // as it stands in the file, without its line end
    };
    std::deque<Entry> entries;
    // Lines that are not whole records (a torn line, another program's
    // line), by their number from 1; empty lines are not counted here.
    std::vector<uint64_t> skippedLines;
};

// Reads the lines of `text` (the whole file, or what is left of it), keeping
// the last `last` records (0: all). `firstLine` numbers the first line.
void readRecordLines(QByteArrayView text, size_t last, RecordFileContent &content, uint64_t firstLine = 1);

// One row of the CSV (without its line end): each field as RFC 4180 wants
// it, quoted when it holds a comma, a quote, a line end or blanks at its
// ends; null empty.
std::string csvRow(const std::vector<QJsonValue> &fields);
// The CSV of `content`: a header of the record's fields, then a row per
// record.
std::string recordCsv(const RecordFileContent &content);
// The table: a header and a line per record (started, host, port, device,
// identification before -> after, file, SHA-256, result, seconds).
std::vector<std::string> recordTable(const RecordFileContent &content);

// Runs --history for `options` and returns the exit status: 0 (also for a
// record not made yet, which is said on standard error), 1 when the record
// cannot be read or standard output not written.
int showHistory(const Options &options, const CliIo &io);

} // namespace vf::cli
