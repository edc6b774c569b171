#include "error_box.h"

#include <QMessageBox>

namespace vf {

void ErrorBox::show(QWidget *parent, const QString &title, const QString &text)
{
    if (recording_ != nullptr) {
        recording_->texts_ << text;
        return;
    }
    QMessageBox box(QMessageBox::Critical, title.left(63), text, QMessageBox::Ok, parent);
    // A message names files and devices: "<h1>fw.hex" is a name, not markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

ErrorBox::Recording::Recording(ErrorBox &box) : box_(box), previous_(box.recording_)
{
    box_.recording_ = this;
}

ErrorBox::Recording::~Recording()
{
    box_.recording_ = previous_;
}

} // namespace vf
