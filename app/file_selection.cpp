#include "file_selection.h"

#include "platform/file_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vf {

namespace {
// The dialog offers the last confirmed file again the next time it opens.
QString g_lastChoice;
} // namespace

QString namePart(const QString &path)
{
    // On Linux only '/' separates folders: '\\' and ':' are ordinary
    // characters of a name ("old:new.hex" is one file).
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool browseForFlashFile(QWidget *parent, SequencerView &view)
{
    const QString chosen = FileDialogSeam::getOpenFileName(parent, OpenDialogSettings{}, g_lastChoice);
    if (chosen.isEmpty())
        return false;
    g_lastChoice = chosen;
    const QFileInfo info(chosen);
    QDir::setCurrent(info.absolutePath());
    // The name's bytes as the file system knows them.
    view.setFileName(QFile::encodeName(namePart(chosen)));
    return true;
}

} // namespace vf
