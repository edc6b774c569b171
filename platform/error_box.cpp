/*
 * Shows an error in a modal box or, while recording is on, appends its text to a shared list.
 */
#include "error_box.h"

#include <QMessageBox>

namespace vf {

namespace {
bool g_recording = false;
QStringList g_recorded;
} // namespace

void ErrorBox::show(QWidget *parent, const QString &title, const QString &text)
{
    if (g_recording) {
        g_recorded << text;
        return;
    }
    QMessageBox box(QMessageBox::Critical, title.left(63), text, QMessageBox::Ok, parent);
    box.exec();
}

// Switching the mode keeps the texts recorded so far; clearRecorded drops them.
void ErrorBox::setRecording(bool on) { g_recording = on; }
QStringList ErrorBox::recorded() { return g_recorded; }
void ErrorBox::clearRecorded() { g_recorded.clear(); }

} // namespace vf
