#pragma once
// The one question the flash run asks its front end: the firmware file
// about to be sent failed its check; send it anyway? The controller never
// shows anything itself: the window answers with a question box, the
// terminal with its --force option, tests with a scripted answer.
#include <QString>

namespace vf {

class FirmwareQuestion {
public:
    virtual ~FirmwareQuestion() = default;
    // `problems` names the file, its first problem with the line it is on,
    // and how many more there are (firmwareProblemText). True: send the file
    // as it is; false: end the run with nothing sent, the modem untouched.
    virtual bool sendAnyway(const QString &problems) = 0;
};

} // namespace vf
