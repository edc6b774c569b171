#pragma once
// A DialogueReport that records what the modem dialogue reports.
#include "modem/dialogue_report.h"

#include <QStringList>

#include <array>
#include <vector>

namespace vf::test {

class RecordingReport : public DialogueReport {
public:
    QStringList log;
    std::array<QString, 5> rows;
    std::array<bool, 5> rowWritten{};
    std::vector<int> identified;
    std::array<QString, 5> explanations;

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
