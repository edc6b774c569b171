#pragma once
// The front end's answer to a firmware file that failed its check, scripted:
// each question's text is kept, the answer is `answer`.
#include "app/control/firmware_question.h"

#include <QStringList>

namespace vf::test {

class ScriptedFirmwareQuestion final : public FirmwareQuestion {
public:
    bool sendAnyway(const QString &problems) override
    {
        texts << problems;
        return answer;
    }
    bool answer = true;
    QStringList texts;
};

} // namespace vf::test
