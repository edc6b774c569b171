/*
 * Stores the dialogue's calls in public members for a test to read: log, checked and handBacks
 * grow in call order, while a row keeps its latest text.
 */
#pragma once
// A ModemUi that records what the modem dialogue writes.
#include "modem/modem_ui.h"

#include <QStringList>

#include <array>
#include <vector>

namespace vf::test {

class RecordingUi : public ModemUi {
public:
    QStringList log;
    // Indexed by the port number itself, unchecked, so port must be 0 to 4.
    std::array<QString, 5> rows;
    std::array<bool, 5> rowWritten{};
    std::vector<int> checked;
    std::vector<uint16_t> handBacks;

    void AppendEvent(const QString &line) override { log << line; }
    void setPortRow(int port, const QString &text) override
    {
        rows[static_cast<size_t>(port)] = text;
        rowWritten[static_cast<size_t>(port)] = true;
    }
    void checkPortBox(int port) override { checked.push_back(port); }
    void handBack(uint16_t next) override { handBacks.push_back(next); }
};

} // namespace vf::test
