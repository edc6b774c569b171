#pragma once
// --history: the flash record (app/control/flash_record.h) read back, as a
// table for a person, as CSV for a spreadsheet, or as its own JSON lines.
// It opens nothing but the record: no port, no display.
#include "cli_options.h"
#include "cli_output.h"

#include <QByteArrayView>
#include <QJsonValue>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vf::cli {

enum class HistoryForm {
    Table, // a header and a row per record: started, host, port, device,
           // identification before -> after, file, SHA-256, result, seconds
    Csv,   // a header of the record's fields, a row per record (RFC 4180)
    Lines, // the record's own lines, as they stand in the file
};

// What --history shows, made as the record is read: each record becomes its
// row (or line) at once and only the last `last` are kept (0: all), so that
// a long record costs the rows shown, not its objects.
class HistoryRows {
public:
    HistoryRows(HistoryForm form, size_t last) : form_(form), last_(last) {}

    // The lines of `text` (whole lines; a last one without its line end is
    // taken as it is), numbered from `firstLine`.
    void addLines(QByteArrayView text, uint64_t firstLine);
    // Lines that are not whole records (a torn line, another program's
    // line), by their number; empty lines are not counted.
    const std::vector<uint64_t> &skippedLines() const { return skipped_; }
    // The whole output: with a header for a table and CSV (a table without
    // records is empty).
    std::string text() const;

private:
    static constexpr size_t kTableColumns = 9;
    HistoryForm form_;
    size_t last_;
    std::deque<std::array<std::string, kTableColumns>> cells_; // Table
    std::deque<std::string> rows_;                             // Csv, Lines
    std::vector<uint64_t> skipped_;
};

// One row of CSV (without its line end): each field as RFC 4180 wants it,
// quoted when it holds a comma, a quote, a line end or blanks at its ends;
// null empty.
std::string csvRow(const std::vector<QJsonValue> &fields);

// Runs --history for `options` and returns the exit status: 0 (also for a
// record not made yet, which is said on standard error), 1 when the record
// cannot be read or standard output not written.
ExitCode showHistory(const Options &options, const CliIo &io);

} // namespace vf::cli
