// Sent means sent: flash runs in the real window against a simulated modem
// that reads its line like a UART at the speed chosen in the speed box. What
// the window says (the success line, the status window, Cancel) is checked
// against what the modem had actually received at that moment. The line and
// the modem run on the real clock: their pace is what is tested.
#include "app/flash1.h"
#include "platform/error_box.h"
#include "support/form_driver.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "upload/protocol_status.h"
#include "upload/status_window.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace vf;

namespace {

const QString kSent = QStringLiteral("Flash file upload sent successfully!");

// Characters of `ms` milliseconds of line time at `bps` (10 bits each).
size_t lineChars(int bps, int ms) { return static_cast<size_t>(bps) / 10 * static_cast<size_t>(ms) / 1000; }

class FlashPace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorBox::setRecording(true);
        ErrorBox::clearRecorded();
    }
    void TearDown() override { ErrorBox::setRecording(false); }

    // A modem on COM1 reading at `bps` that expects `firmware`, the file in
    // the folder, discovery done and the speed picked from the list.
    void setUpRun(const QByteArray &firmware, int bps)
    {
        cwd.write("fw.hex", firmware);
        sim::Behaviour b;
        b.lineSpeed = bps;
        b.rxIdleMs = 300;
        b.expectedFirmware = firmware.toStdString();
        modem = &ports.add(1, b);
        form.emplace();
        form->show();
        ASSERT_TRUE(test::waitForRest(*form));
        summaryLines = static_cast<int>(form->eventLog().size());
        form->ComboBox1->setCurrentIndex(form->ComboBox1->findText(QString::number(bps)));
        ASSERT_EQ(form->ComboBox1->currentText(), QString::number(bps));
        ASSERT_EQ(form->ComboBox2->currentText(), "fw.hex");
        ASSERT_TRUE(form->Button2->isEnabled());
    }

    bool waitForComplete(int timeoutMs)
    {
        return QTest::qWaitFor([&] { return form->eventLog().endsWith("Complete!") && form->state().RunState == 99; },
                               timeoutMs);
    }

    TStandardDisplay *statusWindow() { return form->ApdProtocolStatus1().display(); }

    test::ScopedTempCwd cwd;
    test::SimPorts ports;
    sim::SimModem *modem = nullptr;
    std::optional<TForm1> form;
    int summaryLines = 0;
};

TEST_F(FlashPace, SentSuccessfullyIsLoggedOnceTheModemHasTheFile)
{
    const QByteArray firmware = test::randomFirmware(64 * 1024, 64);
    ASSERT_NO_FATAL_FAILURE(setUpRun(firmware, 115200));
    // What the modem holds at the very moment the line is written.
    std::optional<size_t> atSent;
    QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, form->Memo1, [&] {
        if (!atSent && form->eventLog().endsWith(kSent))
            atSent = modem->firmware().size();
    });
    form->Button2->click();
    ASSERT_TRUE(waitForComplete(40000));
    ASSERT_TRUE(atSent.has_value()) << form->eventLog().join(" | ").toStdString();
    const size_t size = static_cast<size_t>(firmware.size());
    EXPECT_GE(*atSent + lineChars(115200, 100), size)
        << "sent successfully with only " << *atSent << " of " << size << " bytes at the modem";
    EXPECT_TRUE(modem->firmware() == firmware.toStdString());
    EXPECT_TRUE(form->eventLog().contains("Modem responded correctly -- starting modem code!"));
}

struct SlowRun {
    const char *name;
    int size;
};

void PrintTo(const SlowRun &c, std::ostream *os) { *os << c.name; }

class FlashAt19200 : public FlashPace, public ::testing::WithParamInterface<SlowRun> {};

// Larger than what a pty holds (the whole run, about 17 s of line time) and
// small enough to fit it (once shown only for a moment): both are flashed at
// the modem's pace, with the status window up while the modem receives.
TEST_P(FlashAt19200, SucceedsWithTheVerdictReadAndTheStatusWindowUpMeanwhile)
{
    const SlowRun &c = GetParam();
    const QByteArray firmware = test::randomFirmware(c.size, static_cast<unsigned>(c.size));
    ASSERT_NO_FATAL_FAILURE(setUpRun(firmware, 19200));
    bool shownWhileReceiving = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const size_t got = modem->firmware().size();
        if (statusWindow()->isVisible() && got > 0 && got < static_cast<size_t>(c.size))
            shownWhileReceiving = true;
    });
    look.start(5);
    form->Button2->click();
    ASSERT_TRUE(waitForComplete(60000)) << form->eventLog().join(" | ").toStdString();
    look.stop();
    const QStringList expected = {"Entering FLASH mode on COM1.",
                                  "Programming FLASHROM on COM1.",
                                  kSent,
                                  "Checking modem integrity...",
                                  "Modem responded correctly -- starting modem code!",
                                  "Complete!"};
    EXPECT_EQ(form->eventLog().mid(summaryLines), expected) << c.name;
    EXPECT_TRUE(modem->firmware() == firmware.toStdString()) << c.name;
    EXPECT_EQ(modem->flashCount(), 1) << c.name;
    EXPECT_TRUE(test::receivedCommand(*modem, "ATGM")) << c.name;
    EXPECT_TRUE(shownWhileReceiving) << c.name;
    EXPECT_FALSE(statusWindow()->isVisible());
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
}

const SlowRun kSlowRuns[] = {
    {"32 KB, more than a pty holds", 32 * 1024},
    {"8 KB", 8 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Files, FlashAt19200, ::testing::ValuesIn(kSlowRuns),
                         [](const auto &info) { return std::to_string(info.param.size / 1024) + "KB"; });

TEST_F(FlashPace, CancelStopsTheModemReceivingWithin100MsOfLineTime)
{
    const QByteArray firmware = test::randomFirmware(32 * 1024, 5);
    ASSERT_NO_FATAL_FAILURE(setUpRun(firmware, 19200));
    size_t atClick = 0;
    test::WhenReady cancel([&] { return modem->firmware().size() >= 4000; },
                           [&] {
                               atClick = modem->firmware().size();
                               ASSERT_TRUE(statusWindow()->isVisible());
                               auto *button = statusWindow()->findChild<QPushButton *>("psCancel");
                               ASSERT_NE(button, nullptr);
                               button->click();
                           });
    form->Button2->click();
    ASSERT_TRUE(waitForComplete(60000)) << form->eventLog().join(" | ").toStdString();
    ASSERT_TRUE(cancel.fired());
    EXPECT_FALSE(form->eventLog().contains(kSent));
    // The boot loader has given its verdict on what came: nothing more will.
    EXPECT_EQ(modem->flashCount(), 1);
    const size_t after = modem->firmware().size();
    EXPECT_LE(after - atClick, lineChars(19200, 100)) << "the modem received " << after - atClick
                                                      << " characters after Cancel";
}

} // namespace
