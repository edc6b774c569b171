/*
 * Keeps what the dialogue reports in memory, for a test to compare afterwards: events and
 * identified ports pile up in call order, while a port's row and explanation hold just the latest
 * text.
 */
#pragma once
// A DialogueReport that records what the modem dialogue reports.
#include "modem/dialogue_report.h"
#include "platform/com_table.h"

#include <QStringList>

#include <array>
#include <vector>

namespace vf::test {

class RecordingReport : public DialogueReport {
public:
    QStringList log;
    ComTable<QString> rows;
    // Tells a row that was set to empty text from one never written.
    ComTable<bool> rowWritten{};
    std::vector<int> identified;
    ComTable<QString> explanations;

    void appendEvent(const QString &line) override { log << line; }
    void setPortRow(int port, const QString &text) override
    {
        rows[static_cast<size_t>(port)] = text;
        rowWritten[static_cast<size_t>(port)] = true;
    }
    void portIdentified(int port) override { identified.push_back(port); }
    void explainPort(int port, const QString &explanation) override
    {
        explanations[static_cast<size_t>(port)] = explanation;
    }
};

} // namespace vf::test
