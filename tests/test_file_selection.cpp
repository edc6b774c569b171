// Choosing the firmware file in the real window: typing, picking, Browse.
#include "app/flash1.h"
#include "platform/error_box.h"
#include "platform/file_dialog.h"
#include "support/form_driver.h"
#include "support/sim_ports.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vf;

namespace {

class FileSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorBox::setRecording(true);
        FileDialogSeam::clearAnswers();
        cwd.write("first.hex", "1");
        ports.add(1);
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(test::waitForRest(*form));
    }
    void TearDown() override
    {
        form.reset();
        FileDialogSeam::clearAnswers();
        ErrorBox::setRecording(false);
    }
    test::ScopedTempCwd cwd;
    test::SimPorts ports;
    std::unique_ptr<TForm1> form;
};

TEST_F(FileSelection, TypingAndClearingSettleFlash)
{
    EXPECT_TRUE(form->Button2->isEnabled());
    form->ComboBox2->clearEditText();
    EXPECT_FALSE(form->Button2->isEnabled());
    QTest::keyClicks(form->ComboBox2, "x");
    EXPECT_TRUE(form->Button2->isEnabled());
    form->ComboBox2->setEditText("  ");
    EXPECT_TRUE(form->Button2->isEnabled()); // blanks count; the file is checked by FLASH!
    form->ComboBox2->setEditText("");
    form->ComboBox2->setCurrentIndex(0); // pick from the list
    EXPECT_EQ(form->ComboBox2->currentText(), "first.hex");
    EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(FileSelection, BrowseToAnotherFolderTakesTheNameAndTheFolder)
{
    QTemporaryDir other;
    const QString chosen = QDir(other.path()).filePath("other.hex");
    QFile f(chosen);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("2");
    f.close();
    form->ComboBox2->setEditText("");
    EXPECT_FALSE(form->Button2->isEnabled());

    FileDialogSeam::queueAnswer(chosen);
    form->Button3->click();
    EXPECT_EQ(FileDialogSeam::callsMade(), 1);
    EXPECT_EQ(FileDialogSeam::lastSettings().title, "Specify HEX File to Load");
    EXPECT_EQ(form->ComboBox2->currentText(), "other.hex");
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(other.path()).canonicalPath());

    // The next discovery lists the new folder; the dialog offers the last choice.
    form->Button4->click();
    ASSERT_TRUE(test::waitForRest(*form));
    EXPECT_EQ(test::fileList(*form), QStringList{"other.hex"});
    FileDialogSeam::queueAnswer(QString());
    form->Button3->click();
    EXPECT_EQ(FileDialogSeam::lastChoiceSeen(), chosen);
}

TEST_F(FileSelection, BrowseCancelledChangesNothing)
{
    form->ComboBox2->setEditText("kept.hex");
    const bool flashBefore = form->Button2->isEnabled();
    const QString dirBefore = QDir::currentPath();
    FileDialogSeam::queueAnswer(QString());
    form->Button3->click();
    EXPECT_EQ(form->ComboBox2->currentText(), "kept.hex");
    EXPECT_EQ(form->Button2->isEnabled(), flashBefore);
    EXPECT_EQ(QDir::currentPath(), dirBefore);
}

} // namespace
