#include "file_selection.h"

#include "platform/file_dialog.h"

#include <QDir>
#include <QFileInfo>

namespace vf {

namespace {
// The dialog offers the last confirmed file again the next time it opens.
QString g_lastChoice;
} // namespace

QString namePart(const QString &path)
{
    const qsizetype cut = std::max({path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')),
                                    path.lastIndexOf(QLatin1Char(':'))});
    return path.mid(cut + 1);
}

bool browseForFlashFile(QWidget *parent, SequencerView &view)
{
    const QString chosen = FileDialogSeam::getOpenFileName(parent, OpenDialogSettings{}, g_lastChoice);
    if (chosen.isEmpty())
        return false;
    g_lastChoice = chosen;
    const QFileInfo info(chosen);
    QDir::setCurrent(info.absolutePath());
    view.setFileText(namePart(chosen));
    return true;
}

} // namespace vf
