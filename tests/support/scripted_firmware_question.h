#pragma once
// The front end's answer to a firmware file that failed its check, scripted:
// each question's text is kept, the answer is `answer`.
#include "app/control/firmware_question.h"

#include <QStringList>

#include <functional>

namespace vf::test {

class ScriptedFirmwareQuestion final : public FirmwareQuestion {
public:
    bool sendAnyway(const QString &problems) override
    {
        texts << problems;
        if (onAsked)
            onAsked();
        return answer;
    }
    bool answer = true;
    // Runs at the question: after the file's check, before the modem is
    // touched.
    std::function<void()> onAsked;
    QStringList texts;
};

} // namespace vf::test
