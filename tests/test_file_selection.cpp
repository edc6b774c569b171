// Choosing the firmware file in the real window: typing, picking, Browse.
// The window runs on modem models and a virtual clock
// (support/model_window.h).
#include "support/model_window.h"
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "support/user_input.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace test_file_selection {

using namespace vf;

namespace {

class FileSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        cwd.write("first.hex", "1");
        w = std::make_unique<test::ModelWindow>();
        w->driver.attach(1);
        ASSERT_TRUE(w->discover());
    }
    void TearDown() override { w.reset(); }

    QComboBox *fileBox() { return w->find<QComboBox>("fileBox"); }
    QPushButton *flash() { return w->find<QPushButton>("flashButton"); }
    QPushButton *browse() { return w->find<QPushButton>("browseButton"); }
    // The names the file box lists, as shown.
    QStringList listedFiles()
    {
        QStringList names;
        for (int i = 0; i < fileBox()->count(); ++i)
            names << fileBox()->itemText(i);
        return names;
    }

    test::ScopedTempCwd cwd;
    std::unique_ptr<test::ModelWindow> w;
};

TEST_F(FileSelection, TypingAndClearingSettleFlash)
{
    EXPECT_TRUE(flash()->isEnabled());
    ASSERT_TRUE(test::typeInto(fileBox(), ""));
    EXPECT_FALSE(flash()->isEnabled());
    ASSERT_TRUE(test::typeInto(fileBox(), "x"));
    EXPECT_TRUE(flash()->isEnabled());
    ASSERT_TRUE(test::typeInto(fileBox(), "  "));
    EXPECT_TRUE(flash()->isEnabled()); // blanks count; the file is checked by FLASH!
    ASSERT_TRUE(test::typeInto(fileBox(), ""));
    ASSERT_TRUE(test::pickFromList(fileBox(), "first.hex"));
    EXPECT_EQ(fileBox()->currentText(), "first.hex");
    EXPECT_TRUE(flash()->isEnabled());
}

TEST_F(FileSelection, BrowseToAnotherFolderTakesTheNameAndTheFolder)
{
    QTemporaryDir other;
    const QString chosen = QDir(other.path()).filePath("other.hex");
    QFile f(chosen);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("2");
    f.close();
    ASSERT_TRUE(test::typeInto(fileBox(), ""));
    EXPECT_FALSE(flash()->isEnabled());

    w->picker.queueAnswer(chosen);
    test::click(browse());
    EXPECT_EQ(w->picker.calls(), 1);
    EXPECT_EQ(w->picker.lastSettings().title, "Specify HEX File to Load");
    EXPECT_EQ(fileBox()->currentText(), "other.hex");
    EXPECT_TRUE(flash()->isEnabled());
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(other.path()).canonicalPath());

    // The next discovery lists the new folder; the dialog offers the last choice.
    test::click(w->find<QPushButton>("startOverButton"));
    ASSERT_TRUE(w->program.waitForRest());
    EXPECT_EQ(listedFiles(), QStringList{"other.hex"});
    w->picker.queueAnswer(QString());
    test::click(browse());
    EXPECT_EQ(w->picker.lastChoiceSeen(), chosen);
}

TEST_F(FileSelection, BrowseCancelledChangesNothing)
{
    ASSERT_TRUE(test::typeInto(fileBox(), "kept.hex"));
    const bool flashBefore = flash()->isEnabled();
    const QString dirBefore = QDir::currentPath();
    w->picker.queueAnswer(QString());
    test::click(browse());
    EXPECT_EQ(w->picker.calls(), 1);
    EXPECT_EQ(fileBox()->currentText(), "kept.hex");
    EXPECT_EQ(w->program.panel().fileText(), "kept.hex");
    EXPECT_EQ(flash()->isEnabled(), flashBefore);
    EXPECT_EQ(QDir::currentPath(), dirBefore);
}

// Browse asks the picker the window was given, in order, with the dialog's
// settings and the file confirmed last; it shows no dialog of its own. Were
// one shown, the watcher would find it modal, close it and fail the test
// instead of letting it hang.
TEST_F(FileSelection, BrowseAsksItsPickerWithTheDialogSettingsAndTheLastChoice)
{
    const QString confirmed = cwd.write("NEW.HEX", "2");
    bool watcherRan = false;
    bool modalSeen = false;
    QTimer::singleShot(0, [&] {
        watcherRan = true;
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            modalSeen = true;
            dialog->reject();
        }
    });
    w->picker.queueAnswer(confirmed);
    w->picker.queueAnswer(QString()); // Cancel

    test::click(browse());
    EXPECT_EQ(w->picker.lastChoiceSeen(), "");
    EXPECT_EQ(fileBox()->currentText(), "NEW.HEX");
    test::click(browse());
    EXPECT_EQ(w->picker.lastChoiceSeen(), confirmed);
    EXPECT_EQ(fileBox()->currentText(), "NEW.HEX");
    EXPECT_EQ(w->picker.calls(), 2);

    const OpenDialogSettings &seen = w->picker.lastSettings();
    EXPECT_EQ(seen.title, "Specify HEX File to Load");
    EXPECT_EQ(seen.filter, "HEX Files|*.HEX|All Files|*.*");
    EXPECT_EQ(seen.defaultExt, "HEX");

    ASSERT_TRUE(QTest::qWaitFor([&] { return watcherRan; }, 30000));
    EXPECT_FALSE(modalSeen);
}

} // namespace

} // namespace test_file_selection
