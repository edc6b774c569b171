// The Browse dialog: the translation of the Windows filter string, the
// case-blind lookup of a typed name, and Qt's real dialog keeping nothing
// between runs. How the window asks for a file (its picker, the settings,
// the last choice) is checked in test_file_selection.
#include "app/window/file_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "support/test_helpers.h"

namespace test_file_dialog {

namespace {

TEST(FileDialogFilters, WindowsFilterBecomesCaseBlindQtFilters)
{
    struct Case {
        QString windows;
        QStringList qt;
    } cases[] = {
        {"HEX Files|*.HEX|All Files|*.*", {"HEX Files (*.HEX *.hex)", "All Files (*)"}},
        {"Logs|*.LOG;*.txt", {"Logs (*.LOG *.log *.txt)"}},
        {"Odd|*.a|Dangling", {"Odd (*.a)"}},
        {"Nothing|", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.windows.toStdString());
        EXPECT_EQ(vf::nameFiltersFromWindowsFilter(c.windows), c.qt);
    }
    EXPECT_EQ(vf::nameFiltersFromWindowsFilter(vf::OpenDialogSettings{}.filter), cases[0].qt);
}

TEST(FileDialogTypedName, ResolvedIgnoringCaseWithDefaultExtension)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkdir("sub"));
    for (const char *name : {"fw.hex", "Other.Hex", "noext", "sub/X.HEX"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name;
    }
    const QString abs = tmp.path() + "/";
    struct Case {
        QString typed, expected;
    } cases[] = {
        {"fw", "fw.hex"},             // the dialog would look for "fw.HEX"
        {"FW.HEX", "fw.hex"},
        {"fw.hex", "fw.hex"},
        {"sub/x", "sub/X.HEX"},
        {abs + "OTHER", abs + "Other.Hex"},
        {"missing", "missing"},
        {"sub", "sub"},               // a folder: the dialog goes there
        {"*.HEX", "*.HEX"},           // a filter, not a name
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(vf::resolveTypedNameIgnoringCase(tmp.path(), c.typed, "HEX"), c.expected);
    }
}

// The real dialog, confirmed once and cancelled once, leaves no settings
// file behind: the program keeps nothing from one run to the next.
TEST(DialogFilePicker, TheRealDialogWritesNoSettings)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    QFile fw(home.path() + "/fw.hex");
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.close();

    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        vf::test::WhenReady answer([] { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr; },
                               [&] {
                                   auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                                   dialog->selectFile(fw.fileName());
                                   if (confirm)
                                       static_cast<QDialog *>(dialog)->accept(); // protected in QFileDialog
                                   else
                                       dialog->reject();
                               });
        vf::DialogFilePicker picker;
        const QString chosen = picker.pickFile(nullptr, vf::OpenDialogSettings{}, QString());
        EXPECT_TRUE(answer.fired());
        EXPECT_EQ(chosen, confirm ? QFileInfo(fw).absoluteFilePath() : QString());
    }
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/config/QtProject.conf"));
    EXPECT_FALSE(QDir(home.path() + "/config").exists());
    if (savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
}

} // namespace

} // namespace test_file_dialog
