#include "firmware_question_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace vf {

bool FirmwareQuestionBox::ask(QWidget *parent, const QString &title, const QString &text)
{
    if (script_ != nullptr) {
        script_->texts_ << text;
        return script_->answer_;
    }
    QMessageBox box(QMessageBox::Warning, title.left(63), text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("FirmwareQuestion"));
    box.setTextFormat(Qt::PlainText); // the file's name and its problem, never markup
    QPushButton *send = box.addButton(sendAnywayText(), QMessageBox::AcceptRole);
    send->setObjectName(QStringLiteral("SendAnyway"));
    QPushButton *cancel = box.addButton(cancelText(), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel"));
    // Enter, Esc and the close button all keep the file from going out.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // A box rejected from outside (the window closing) has no button clicked.
    return box.clickedButton() == send;
}

FirmwareQuestionBox::Script::Script(FirmwareQuestionBox &box, bool answer)
    : box_(box), previous_(box.script_), answer_(answer)
{
    box_.script_ = this;
}

FirmwareQuestionBox::Script::~Script()
{
    box_.script_ = previous_;
}

} // namespace vf
