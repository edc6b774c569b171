#pragma once
// A file picker that answers from a queue, so that Browse never opens a
// modal dialog in a test; it records how it was asked.
#include "app/window/file_dialog.h"

#include <deque>

namespace vf::test {

class ScriptedFilePicker final : public FilePicker {
public:
    // Answers are used in the order queued; "" stands for Cancel. With none
    // queued, the picker cancels.
    void queueAnswer(const QString &answer) { answers_.push_back(answer); }

    QString pickFile(QWidget *, const OpenDialogSettings &settings, const QString &lastChoice) override
    {
        ++calls_;
        settings_ = settings;
        lastChoice_ = lastChoice;
        if (answers_.empty())
            return QString();
        const QString answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    int calls() const { return calls_; }
    const OpenDialogSettings &lastSettings() const { return settings_; }
    // The lastChoice of the latest call.
    const QString &lastChoiceSeen() const { return lastChoice_; }

private:
    std::deque<QString> answers_;
    int calls_ = 0;
    OpenDialogSettings settings_;
    QString lastChoice_;
};

} // namespace vf::test
