#include "file_dialog.h"

#include "platform/dir_search.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>


namespace vf {

namespace {

void appendUnique(QStringList &list, const QString &item)
{
    if (!list.contains(item))
        list.append(item);
}

// Qt's own dialog keeps its history, last folder, side bar and view in the
// user's "QtProject" settings (~/.config/QtProject.conf), writes them when it
// goes away and reads them back the next time. This program keeps nothing
// from one run to the next (it offers the last choice itself, for the run
// only), so the process's user-scope settings are pointed below /dev/null,
// where no folder can ever be made: the dialog then finds nothing to read
// and its writing fails quietly, for root too. No other part of the program
// uses settings.
void keepDialogStateForTheRunOnly()
{
    static const bool done = [] {
        const QString nowhere = QStringLiteral("/dev/null");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
        return true;
    }();
    (void)done;
}

// Qt's dialog, with a typed name looked up the way DOS would: ignoring case.
class CaseBlindFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        // "fileNameEdit" is the name box of Qt's own (non-native) dialog.
        if (auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            const QString typed = edit->text();
            const QString resolved = resolveTypedNameIgnoringCase(directory().absolutePath(), typed, defaultSuffix());
            if (resolved != typed)
                edit->setText(resolved);
        }
        QFileDialog::accept();
    }
};

} // namespace

QString resolveTypedNameIgnoringCase(const QString &directory, const QString &typed, const QString &defaultExt)
{
    if (typed.isEmpty() || typed.contains(QLatin1Char('*')) || typed.contains(QLatin1Char('?'))
        || typed.contains(QLatin1Char('"')))
        return typed;
    const QFileInfo info(QDir(directory), typed);
    if (info.isDir())
        return typed;
    QString name = info.fileName();
    if (name.isEmpty())
        return typed;
    if (!defaultExt.isEmpty() && !name.contains(QLatin1Char('.')))
        name += QLatin1Char('.') + defaultExt;
    const QString folder = info.absolutePath();
    if (QFileInfo::exists(folder + QLatin1Char('/') + name))
        return typed;

    // Without wildcards the DOS match is a plain comparison that folds case.
    DirSearch search;
    DirEntry entry;
    const std::string mask = QFile::encodeName(folder + QLatin1Char('/') + name).toStdString();
    if (search.findFirst(mask, fattr::kReadOnly | fattr::kHidden | fattr::kArchive, entry) != dosfind::kOk)
        return typed;
    return typed.left(typed.lastIndexOf(QLatin1Char('/')) + 1) + QFile::decodeName(entry.name.c_str());
}

QStringList nameFiltersFromWindowsFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts.at(i).trimmed();
        QStringList patterns;
        for (const QString &raw : parts.at(i + 1).split(QLatin1Char(';'))) {
            const QString pattern = raw.trimmed();
            if (pattern.isEmpty())
                continue;
            if (pattern == QLatin1String("*.*")) {
                appendUnique(patterns, QStringLiteral("*"));
                continue;
            }
            appendUnique(patterns, pattern);
            appendUnique(patterns, pattern.toLower());
        }
        if (description.isEmpty() || patterns.isEmpty())
            continue;
        result.append(description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return result;
}

QString DialogFilePicker::pickFile(QWidget *parent, const OpenDialogSettings &settings, const QString &lastChoice)
{
    // Qt's own dialog rather than the desktop's: it behaves the same on every
    // desktop and honours the settings below exactly.
    keepDialogStateForTheRunOnly();
    QPointer<QFileDialog> dialog = new CaseBlindFileDialog(parent, settings.title);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile); // folder and file must exist
    // DOS names ignore case; Linux names do not. Match the filters without
    // regard to case so that "*.HEX" also shows "fw.hex" and "Fw.Hex".
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    const QStringList filters = nameFiltersFromWindowsFilter(settings.filter);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters.first());
    }
    dialog->setDefaultSuffix(settings.defaultExt);
    dialog->setDirectory(QDir::currentPath());
    if (!lastChoice.isEmpty())
        dialog->selectFile(lastChoice);

    QString chosen;
    if (dialog->exec() == QDialog::Accepted && dialog) {
        const QStringList files = dialog->selectedFiles();
        if (!files.isEmpty())
            chosen = QFileInfo(files.first()).absoluteFilePath();
    }
    delete dialog.data(); // null when the parent went away during exec()
    return chosen;
}

} // namespace vf
