#pragma once
// The question box of a firmware file that failed its check: the problem
// under the application title, "Send anyway" and "Cancel" (the default, and
// what Esc or closing the box means). Tests script the answer instead, or
// click the real box.
#include <QString>
#include <QStringList>

class QWidget;

namespace vf {

class FirmwareQuestionBox {
public:
    static QString sendAnywayText() { return QStringLiteral("Send anyway"); }
    static QString cancelText() { return QStringLiteral("Cancel"); }

    // Shows the box, modal, over `parent`; true when "Send anyway" was
    // pressed. While a Script lives, its answer is given instead and the
    // text kept.
    bool ask(QWidget *parent, const QString &title, const QString &text);

    // Answers the box's questions with `answer` for as long as it lives.
    class Script {
    public:
        Script(FirmwareQuestionBox &box, bool answer);
        ~Script();
        Script(const Script &) = delete;
        Script &operator=(const Script &) = delete;
        const QStringList &texts() const { return texts_; }

    private:
        friend class FirmwareQuestionBox;
        FirmwareQuestionBox &box_;
        Script *previous_;
        bool answer_;
        QStringList texts_;
    };

private:
    Script *script_ = nullptr;
};

} // namespace vf
