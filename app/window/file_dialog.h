#pragma once
// The Browse dialog: how it is set up, and the picker the window asks for a
// file.
#include <QString>
#include <QStringList>

class QWidget;

namespace vf {

// How the firmware file dialog is set up. The filter uses the Windows form:
// description|patterns pairs, patterns separated by ';'; the first pair is
// the one selected when the dialog opens.
struct OpenDialogSettings {
    QString title = QStringLiteral("Specify HEX File to Load");
    QString filter = QStringLiteral("HEX Files|*.HEX|All Files|*.*");
    QString defaultExt = QStringLiteral("HEX"); // added to a typed name that has no extension
};

// Turns a Windows filter string into Qt name filters, one per pair, e.g.
// "HEX Files|*.HEX|All Files|*.*" -> "HEX Files (*.HEX *.hex)", "All Files (*)".
// DOS names ignore case while Linux names do not, so every pattern with
// letters is listed in upper and in lower case (the dialog also matches
// without regard to case, which covers mixed-case names), and "*.*" becomes
// "*" so that names without a dot are shown too. A description without
// patterns (an odd number of parts) is dropped; empty parts are ignored.
QStringList nameFiltersFromWindowsFilter(const QString &filter);

// DOS names ignore case, Linux names do not: a name typed into the dialog
// (with defaultExt added when it has no extension, as the dialog itself
// does) that names no entry exactly is replaced by the name of a file in
// that folder that differs only in the case of ASCII letters, so "fw" finds
// "fw.hex" although the dialog looks for "fw.HEX". `typed` is relative to
// `directory` unless absolute. Returns `typed` unchanged when it exists as
// it is, when no such file exists, or when it holds wildcards or quotes
// (the dialog's own filter and multi-name syntax).
QString resolveTypedNameIgnoringCase(const QString &directory, const QString &typed, const QString &defaultExt);

// Asks the user for the firmware file. The window uses the dialog below;
// tests give answers in advance, so that no modal dialog ever blocks them.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Returns the chosen file's absolute path, or "" when the user cancels.
    // The dialog opens in the current directory with lastChoice (an absolute
    // path, "" for none) selected, accepts only an existing file in an
    // existing folder, and adds settings.defaultExt to a typed name without
    // extension; a typed name is matched without regard to case
    // (resolveTypedNameIgnoringCase). It does not change the current
    // directory; that is the caller's decision.
    virtual QString pickFile(QWidget *parent, const OpenDialogSettings &settings, const QString &lastChoice) = 0;
};

// Qt's own modal file-open dialog. It keeps nothing from one run of the
// program to the next.
class DialogFilePicker final : public FilePicker {
public:
    QString pickFile(QWidget *parent, const OpenDialogSettings &settings, const QString &lastChoice) override;
};

} // namespace vf
