#pragma once
// The stop box that reports an error which escaped an event handler. Tests
// switch it to recording mode so that no modal box blocks them.
#include <QString>
#include <QStringList>

class QWidget;

namespace vf {

class ErrorBox {
public:
    // Shows a message box with a stop icon and one OK button: caption `title`
    // (at most its first 63 characters), text `text`. Modal; returns when closed.
    static void show(QWidget *parent, const QString &title, const QString &text);

    // Recording mode: boxes are not shown but their texts are kept.
    static void setRecording(bool on);
    static QStringList recorded();
    static void clearRecorded();
};

} // namespace vf
