// Sent means sent: flash runs against a simulated modem that reads its line
// like a UART at the speed chosen in the speed box. What the program says
// (the success line, the status window, Cancel) is checked against what the
// modem had actually received at that moment. The program and the modem run
// on the machine's clock at its own pace: their pace is what is tested.
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "upload/window/transfer_status.h"
#include "upload/window/status_window.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace test_flash_pace {

using namespace vf;

namespace {

const QString kSent = QStringLiteral("Flash file upload sent successfully!");

class FlashPace : public ::testing::Test {
protected:
    // A modem on COM1 reading at `bps` that expects `firmware`, and the file
    // in the folder.
    sim::SimModem &addModem(const QByteArray &firmware, int bps)
    {
        cwd.write("fw.hex", firmware);
        sim::Behaviour b;
        b.lineSpeed = bps;
        // The verdict on a whole file comes with its last byte; a pause of
        // a few seconds (a busy machine) must not pass for the end of a cut
        // one, which the program's 10 s verdict wait still hears.
        b.rxIdleMs = 3000;
        b.expectedFirmware = firmware.toStdString();
        return ports.add(1, b);
    }

    test::ScopedTempCwd cwd;
    test::SimPorts ports; // the modem's time is the wall clock's
};

// The success line against the line's pace, on the controller alone. The
// first firmware byte goes out after "Programming FLASHROM" is logged, and the
// file needs its line time from then: a program that took the kernel's
// acceptance of the bytes for their arrival would say "sent" a pty's buffer
// early. What the modem holds at that moment is shown, not tested: on a busy
// machine its thread can be held off its reads for longer than the margin.
TEST_F(FlashPace, SentSuccessfullyIsLoggedOnceTheLineCarriedTheFile)
{
    const QByteArray firmware = test::randomFirmware(64 * 1024, 64);
    sim::SimModem &modem = addModem(firmware, 115200);
    test::Program p; // the machine's clock at its own pace
    ASSERT_TRUE(p.discover());
    p.controller.editSpeed("115200");
    ASSERT_EQ(p.panel().fileText(), "fw.hex");
    ASSERT_TRUE(p.panel().isEnabled(Action::Flash));
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> programmingMs;
    std::optional<qint64> sentMs;
    size_t atSent = 0;
    QObject::connect(&p.panel(), &ControlPanel::eventAppended, [&](const QString &line) {
        if (!programmingMs && line == "Programming FLASHROM on COM1.")
            programmingMs = clock.elapsed();
        if (!sentMs && line == kSent) {
            sentMs = clock.elapsed();
            atSent = modem.firmware().size();
        }
    });
    p.controller.flash();
    ASSERT_TRUE(p.waitForLastLine("Complete!", 40000)) << p.log().join(" | ").toStdString();
    ASSERT_TRUE(programmingMs && sentMs) << p.log().join(" | ").toStdString();
    const size_t size = static_cast<size_t>(firmware.size());
    const qint64 lineMs = static_cast<qint64>(size) * 10 * 1000 / 115200;
    EXPECT_GE(*sentMs - *programmingMs + 100, lineMs)
        << "sent successfully " << *sentMs - *programmingMs << " ms after the first byte could go; the file's line time is "
        << lineMs << " ms (the modem had " << atSent << " of " << size << " bytes then)";
    EXPECT_TRUE(modem.firmware() == firmware.toStdString());
    EXPECT_TRUE(p.log().contains("Modem responded correctly -- starting modem code!"));
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

// The status window's part: the real window, the speed picked from its list
// with the mouse, FLASH! clicked.
class FlashPaceWindow : public FlashPace {
protected:
    void setUpRun(const QByteArray &firmware, int bps)
    {
        modem = &addModem(firmware, bps);
        w.emplace();
        w->form.show();
        ASSERT_TRUE(w->program.waitForRest());
        summaryLines = w->shownLog().size();
        auto *speed = w->find<QComboBox>("speedBox");
        ASSERT_TRUE(test::pickFromList(speed, QString::number(bps)));
        ASSERT_EQ(speed->currentText(), QString::number(bps));
        ASSERT_EQ(w->find<QComboBox>("fileBox")->currentText(), "fw.hex");
        ASSERT_TRUE(w->find<QPushButton>("flashButton")->isEnabled());
    }

    void clickFlash() { test::click(w->find<QPushButton>("flashButton")); }

    bool waitForComplete(int timeoutMs) { return w->program.waitForLastLine("Complete!", timeoutMs); }

    StatusWindow *statusWindow() { return w->form.statusComponent().display(); }

    sim::SimModem *modem = nullptr;
    std::optional<test::Window> w;
    qsizetype summaryLines = 0;
};

struct SlowRun {
    const char *name;
    int size;
};

void PrintTo(const SlowRun &c, std::ostream *os) { *os << c.name; }

class FlashAt19200 : public FlashPaceWindow, public ::testing::WithParamInterface<SlowRun> {};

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
    clickFlash();
    ASSERT_TRUE(waitForComplete(60000)) << w->program.log().join(" | ").toStdString();
    look.stop();
    const QStringList expected = {"Entering FLASH mode on COM1.",
                                  "Programming FLASHROM on COM1.",
                                  kSent,
                                  "Checking modem integrity...",
                                  "Modem responded correctly -- starting modem code!",
                                  "Complete!"};
    EXPECT_EQ(w->shownLog().mid(summaryLines), expected) << c.name;
    EXPECT_TRUE(modem->firmware() == firmware.toStdString()) << c.name;
    EXPECT_EQ(modem->flashCount(), 1) << c.name;
    EXPECT_TRUE(test::receivedCommand(*modem, "ATGM")) << c.name;
    EXPECT_TRUE(shownWhileReceiving) << c.name;
    EXPECT_FALSE(statusWindow()->isVisible());
    EXPECT_TRUE(w->boxes.texts().isEmpty()) << w->boxes.texts().join("|").toStdString();
}

const SlowRun kSlowRuns[] = {
    {"32 KB, more than a pty holds", 32 * 1024},
    {"8 KB", 8 * 1024},
};

INSTANTIATE_TEST_SUITE_P(Files, FlashAt19200, ::testing::ValuesIn(kSlowRuns),
                         [](const auto &info) { return std::to_string(info.param.size / 1024) + "KB"; });

// How little goes out after Cancel is counted on the modem model's stamps
// (test_flash_run); through a pty the simulator's reads follow the machine's
// load.
TEST_F(FlashPaceWindow, CancelEndsTheUploadBeforeTheVerdict)
{
    const QByteArray firmware = test::randomFirmware(32 * 1024, 5);
    ASSERT_NO_FATAL_FAILURE(setUpRun(firmware, 19200));
    size_t atClick = 0;
    test::WhenReady cancel([&] { return modem->firmware().size() >= 4000; },
                           [&] {
                               atClick = modem->firmware().size();
                               ASSERT_TRUE(statusWindow()->isVisible());
                               auto *button = statusWindow()->findChild<QPushButton *>("cancelButton");
                               ASSERT_NE(button, nullptr);
                               test::click(button);
                           });
    clickFlash();
    ASSERT_TRUE(waitForComplete(60000)) << w->program.log().join(" | ").toStdString();
    ASSERT_TRUE(cancel.fired());
    EXPECT_FALSE(w->program.log().contains(kSent));
    // The log says the upload was cancelled before it turns to the verdict.
    const QStringList log = w->shownLog();
    const qsizetype cancelled = log.indexOf("Flash file upload cancelled!");
    ASSERT_GE(cancelled, 0) << log.join(" | ").toStdString();
    EXPECT_EQ(log.value(cancelled - 1), "Programming FLASHROM on COM1.");
    EXPECT_EQ(log.value(cancelled + 1), "Checking modem integrity...");
    // The boot loader has given its verdict on what came: nothing more will.
    EXPECT_EQ(modem->flashCount(), 1);
    EXPECT_LT(modem->firmware().size(), static_cast<size_t>(firmware.size()));
    EXPECT_GE(modem->firmware().size(), atClick);
}

} // namespace

} // namespace test_flash_pace
