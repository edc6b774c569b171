// The "Protocol Status" window and its status component, offscreen, driven by
// a stand-in transfer.
#include "upload/window/transfer_status.h"
#include "upload/window/status_window.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace vf::test_status_window {
namespace {

// Holds the figures as plain public members, so a test sets them directly and then calls
// updateDisplay to have them shown.
class FakeTransfer : public ProtocolView {
public:
    TransferProgress p;
    int queue = 0;
    int cancels = 0;
    // Runs inside cancelTransfer, after the count has gone up. It lets a test send a report back
    // to the status component while the cancel call is still under way; left empty, a cancel is
    // only counted.
    std::function<void()> onCancel;

    FakeTransfer()
    {
        // The efficiency label is worked out from this rate; with 0 it would stay at 0 %.
        p.lineRate = 11520;
    }
    const TransferProgress &progress() const override { return p; }
    int transmitQueueCount() const override { return queue; }
    void cancelTransfer() override
    {
        ++cancels;
        if (onCancel)
            onCancel();
    }
    // What a transfer start does to the figures.
    void restart(const std::string &name)
    {
        // The rate belongs to the line and not to one transfer, so it is carried over the reset.
        // Sizes, counts, ticks and state go back to their defaults.
        const uint16_t rate = p.lineRate;
        p = TransferProgress{};
        p.lineRate = rate;
        p.fileName = name;
    }
};

// The members' order matters: status is declared after transfer and so destroyed before it, which
// means the pointer handed over in SetUp does not outlive its target.
class StatusWindowTest : public ::testing::Test {
protected:
    FakeTransfer transfer;
    TransferStatus status;

    void SetUp() override { status.setProtocol(&transfer); }

    // The window can be had before the first report; it is then still hidden.
    StatusWindow *window() const { return status.display(); }
    template <typename W = QWidget>
    W *child(const char *name) const
    {
        auto *w = window()->findChild<W *>(QLatin1String(name));
        // A missing child is reported here, but the test goes on and the caller gets null. text()
        // and the geometry loops allow for that; bar() hands the pointer on unchecked.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(const char *name) const
    {
        QLabel *label = child<QLabel>(name);
        return label ? label->text() : QString();
    }
    ProgressGauge *bar() const { return child<ProgressGauge>("progressBar"); }
    // The caption label of `panel` that reads `caption`.
    QLabel *caption(const char *panel, const QString &captionText) const
    {
        // Captions are looked up by what they read, whereas the value labels are found by object
        // name. The first match wins, so a caption text must not occur twice in one panel.
        for (QLabel *label : child(panel)->findChildren<QLabel *>())
            if (label->text() == captionText)
                return label;
        ADD_FAILURE() << "no caption " << captionText.toStdString();
        return nullptr;
    }
};

TEST_F(StatusWindowTest, WindowFrame)
{
    StatusWindow *w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Protocol Status"));
    EXPECT_EQ(w->size(), QSize(468, 319));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(w->minimumSize(), QSize(468, 319));
    EXPECT_EQ(w->maximumSize(), QSize(468, 319));
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->windowType(), Qt::Dialog);
    const Qt::WindowFlags flags = w->windowFlags();
    // In Qt this hint turns off the default title bar buttons, so just those asked for by flag are
    // there. The checks below make sure that no close, system menu, minimise or maximise button
    // was asked for.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(w->windowModality(), Qt::NonModal);
    EXPECT_EQ(w->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(w->font().pointSize(), 9);
    EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_FALSE(w->isVisible()); // hidden until a transfer reports
}

TEST_F(StatusWindowTest, EveryControlIsInItsPlace)
{
    // Geometry is relative to the parent widget: the panels and the button are placed in the
    // window, the bar inside progressPanel. There 64 + 377 = 441 leaves 8 of the panel's 449
    // pixels free on the right.
    struct Place { const char *name; QRect geometry; };
    const Place places[] = {
        {"figuresPanel", {8, 8, 217, 113}},   {"countsPanel", {240, 8, 217, 113}},
        {"timesPanel", {8, 128, 217, 65}},  {"ratesPanel", {240, 128, 217, 65}},
        {"messagePanel", {8, 200, 449, 33}},  {"progressPanel", {8, 240, 449, 33}},
        {"progressBar", {64, 7, 377, 20}}, {"cancelButton", {189, 280, 89, 33}},
    };
    for (const Place &place : places) {
        if (QWidget *w = child(place.name)) {
            EXPECT_EQ(w->geometry(), place.geometry) << place.name;
        }
    }

    // Value labels: parent panel, right edge, right-aligned, same top as the caption.
    struct Value { const char *panel; const char *name; int right; const char *caption; int top; };
    // The right edge is given instead of x, since it is the edge the right-aligned figures line up
    // on.
    const Value values[] = {
        {"figuresPanel", "protocolValue", 209, "Protocol:", 8},
        {"figuresPanel", "blockCheckValue", 209, "Block check:", 24},
        {"figuresPanel", "fileNameValue", 209, "File name:", 40},
        {"figuresPanel", "fileSizeValue", 209, "File size:", 57},
        {"figuresPanel", "blockSizeValue", 209, "Block size:", 73},
        {"figuresPanel", "totalBlocksValue", 209, "Total Blocks:", 89},
        {"countsPanel", "bytesTransferredValue", 208, "Bytes transferred:", 8},
        {"countsPanel", "bytesRemainingValue", 208, "Bytes remaining:", 24},
        {"countsPanel", "blocksTransferredValue", 208, "Blocks transferred:", 40},
        {"countsPanel", "blocksRemainingValue", 208, "Blocks remaining:", 56},
        {"countsPanel", "blockErrorsValue", 208, "Block errors:", 72},
        {"countsPanel", "totalErrorsValue", 208, "Total errors:", 88},
        {"timesPanel", "estimatedTimeValue", 208, "Estimated time:", 8},
        {"timesPanel", "elapsedTimeValue", 208, "Elapsed time:", 25},
        {"timesPanel", "remainingTimeValue", 208, "Remaining time:", 41},
        {"ratesPanel", "throughputValue", 208, "Throughput:", 8},
        {"ratesPanel", "efficiencyValue", 208, "Efficiency:", 25},
        {"ratesPanel", "kermitWindowsValue", 208, "Kermit windows:", 41},
    };
    for (const Value &v : values) {
        QLabel *label = child<QLabel>(v.name);
        QLabel *cap = caption(v.panel, QString::fromLatin1(v.caption));
        // child() and caption() have already reported what is missing; skipping the row avoids a
        // null dereference and lets the other rows be checked.
        if (!label || !cap)
            continue;
        EXPECT_EQ(label->parentWidget(), child(v.panel)) << v.name;
        // x plus width is one more than QRect::right() would give, so the two must not be swapped
        // without changing the numbers.
        EXPECT_EQ(label->x() + label->width(), v.right) << v.name;
        EXPECT_EQ(label->y(), v.top) << v.name;
        EXPECT_TRUE(label->alignment() & Qt::AlignRight) << v.name;
        // The default format of a QLabel guesses whether its text is rich text, so a file name
        // that looks like markup would be rendered instead of shown as it is.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << v.name;
        EXPECT_EQ(cap->pos(), QPoint(8, v.top)) << v.caption;
    }

    QLabel *status = child<QLabel>("statusMessageValue");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->parentWidget(), child("messagePanel"));
    EXPECT_EQ(status->x(), 56);
    EXPECT_TRUE(status->alignment() & Qt::AlignLeft);
    for (const char *panel : {"messagePanel", "progressPanel"}) {
        for (QLabel *cap : child(panel)->findChildren<QLabel *>()) {
            // Captions carry no object name. This skips statusMessageValue, which sits in the same
            // panel but at x 56.
            if (cap->objectName().isEmpty()) {
                EXPECT_EQ(cap->pos(), QPoint(8, 9)) << cap->text().toStdString();
            }
        }
    }
    EXPECT_EQ(bar()->parentWidget(), child("progressPanel"));
    EXPECT_EQ(child<QPushButton>("cancelButton")->text(), QStringLiteral("Cancel"));
}

TEST_F(StatusWindowTest, FirstReportShowsCentredAndFilled)
{
    transfer.restart(""); // the file is not found yet
    // The first argument marks the first report of a transfer, the second the last; a report in
    // between has both false.
    status.updateDisplay(true, false);

    StatusWindow *w = window();
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(text("protocolValue"), QStringLiteral("Ascii"));
    EXPECT_EQ(text("blockCheckValue"), QStringLiteral("No check"));
    EXPECT_EQ(text("fileNameValue"), QString());
    EXPECT_EQ(text("fileSizeValue"), QStringLiteral("0"));
    EXPECT_EQ(text("bytesTransferredValue"), QStringLiteral("0"));
    EXPECT_EQ(text("estimatedTimeValue"), QStringLiteral("  0:00"));
    EXPECT_EQ(text("throughputValue"), QStringLiteral("    0 CPS"));
    EXPECT_EQ(text("efficiencyValue"), QStringLiteral("  0%"));
    EXPECT_EQ(text("statusMessageValue"), QStringLiteral("OK"));
    EXPECT_EQ(bar()->progress(), 0);

    const QRect screen = w->screen()->geometry();
    // frameGeometry includes the title bar and borders a window manager may add. A few pixels are
    // allowed, as halves are lost when the centres are computed.
    const QPoint off = w->frameGeometry().center() - screen.center();
    EXPECT_LE(off.manhattanLength(), 4) << off.x() << "," << off.y();

    status.updateDisplay(false, true);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(StatusWindowTest, MiddleReportRefillsAndLastReportOnlyHides)
{
    transfer.restart("/home/flash/FW/V21.HEX");
    status.updateDisplay(true, false);

    transfer.p.fileSize = 10000;
    transfer.p.bytesSent = 8191;
    // 18 ticks are just under a second and already show as 0:01. 8191 characters in that time make
    // 8282 a second, which is 72 % of 11520, and 8191 of 10000 is 81.9 %, so the bar stands at 82.
    transfer.p.elapsedTicks = 18;
    status.updateDisplay(false, false);

    EXPECT_EQ(text("fileNameValue"), QStringLiteral("V21.HEX"));
    EXPECT_EQ(text("fileSizeValue"), QStringLiteral("10000"));
    EXPECT_EQ(text("blockSizeValue"), QStringLiteral("8191"));
    EXPECT_EQ(text("totalBlocksValue"), QStringLiteral("1"));
    EXPECT_EQ(text("bytesTransferredValue"), QStringLiteral("8191"));
    EXPECT_EQ(text("bytesRemainingValue"), QStringLiteral("1809"));
    EXPECT_EQ(text("blocksRemainingValue"), QStringLiteral("1"));
    EXPECT_EQ(text("elapsedTimeValue"), QStringLiteral("  0:01"));
    EXPECT_EQ(text("throughputValue"), QStringLiteral(" 8282 CPS"));
    EXPECT_EQ(text("efficiencyValue"), QStringLiteral(" 72%"));
    EXPECT_EQ(bar()->progress(), 82);
    EXPECT_EQ(bar()->text(), QStringLiteral("82%"));

    // A figure beyond the bar's range leaves the bar as it was.
    transfer.p.bytesSent = 25000;
    // 25000 of 10000 is 250 %. The labels take the new figures, but the gauge ignores a value
    // outside its range, so label and bar disagree from here on.
    status.updateDisplay(false, false);
    EXPECT_EQ(text("bytesTransferredValue"), QStringLiteral("25000"));
    EXPECT_EQ(bar()->progress(), 82);

    // The end: the window hides and keeps what it last showed.
    transfer.p.bytesSent = 10000;
    transfer.p.state = TransferState::AtEndOfFile;
    // The last report does not read the figures again: neither the 10000 bytes nor the end-of-file
    // state set just above reaches the labels.
    status.updateDisplay(false, true);
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(text("statusMessageValue"), QStringLiteral("OK"));
    EXPECT_EQ(text("bytesTransferredValue"), QStringLiteral("25000"));
}

TEST_F(StatusWindowTest, SecondTransferShowsItsOwnFileFromZero)
{
    transfer.restart("/fw/FIRST.HEX");
    status.updateDisplay(true, false);
    transfer.p.fileSize = transfer.p.bytesSent = 4000;
    transfer.p.elapsedTicks = 20;
    status.updateDisplay(false, false);
    status.updateDisplay(false, true);
    // Makes sure the bar really was full; otherwise the check for 0 after the restart could pass
    // without any reset.
    ASSERT_EQ(bar()->progress(), 100);

    transfer.restart("/fw/SECOND.HEX");
    status.updateDisplay(true, false);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(text("fileNameValue"), QStringLiteral("SECOND.HEX"));
    EXPECT_EQ(text("fileSizeValue"), QStringLiteral("0"));
    EXPECT_EQ(text("bytesTransferredValue"), QStringLiteral("0"));
    EXPECT_EQ(text("elapsedTimeValue"), QStringLiteral("  0:00"));
    EXPECT_EQ(bar()->progress(), 0);
}

// Whatever a window manager left the window in (minimised with the main
// window, maximised, hidden while minimised), the first report of every
// transfer shows it normal, visible and in front: its Cancel must be
// reachable.
TEST_F(StatusWindowTest, FirstReportShowsItNormalWhateverStateItWasLeftIn)
{
    struct Case {
        const char *what;
        Qt::WindowStates leftIn;
        // When false, the next transfer's first report meets a window that is still shown, so it
        // must put the state right and not just make a hidden window visible.
        bool hiddenAfter; // the last report of the transfer before came meanwhile
    } cases[] = {
        {"minimised during the transfer", Qt::WindowMinimized, false},
        {"minimised, then hidden by the transfer's end", Qt::WindowMinimized, true},
        {"maximised", Qt::WindowMaximized, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StatusWindow *w = window();
        transfer.restart("/fw/FIRST.HEX");
        status.updateDisplay(true, false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        w->setWindowState(c.leftIn);
        // qWaitFor tests its condition once before it handles events, so a state that
        // setWindowState has already set is seen here before the window can undo it. The 30000 ms
        // is a limit, not a delay.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->windowState() == c.leftIn; }, 30000));
        if (c.hiddenAfter)
            status.updateDisplay(false, true);

        transfer.restart("/fw/SECOND.HEX");
        status.updateDisplay(true, false);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowState(), Qt::WindowNoState);
        EXPECT_FALSE(w->isMinimized());
        // A window that was maximised must also come back to its fixed size.
        EXPECT_EQ(w->size(), QSize(468, 319));
        EXPECT_TRUE(QTest::qWaitForWindowActive(w)) << "in front, with the keyboard";
        // Hides the window again, so that each case begins with a transfer of its own.
        status.updateDisplay(false, true);
    }
}

// A window manager that draws a minimise button anyway: a minimise while the
// window is shown is undone at once, so the main window and Cancel stay in
// reach for the rest of the transfer.
TEST_F(StatusWindowTest, AMinimiseDuringATransferIsUndone)
{
    StatusWindow *w = window();
    transfer.restart("/fw/FW.HEX");
    status.updateDisplay(true, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Minimising comes twice, with a maximise between, to show that the undo still works after it
    // has been used.
    for (Qt::WindowState state : {Qt::WindowMinimized, Qt::WindowMaximized, Qt::WindowMinimized}) {
        w->setWindowState(state);
        // The undo may need the event loop, so the test waits for it instead of checking straight
        // after the call.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->windowState() == Qt::WindowNoState; }, 30000)) << state;
        EXPECT_TRUE(w->isVisible());
    }
    status.updateDisplay(false, true);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(StatusWindowTest, CancelAsksTheLinkedTransfer)
{
    auto *cancel = child<QPushButton>("cancelButton");
    ASSERT_NE(cancel, nullptr);

    // Before any report the window is linked to nothing.
    cancel->click();
    EXPECT_EQ(transfer.cancels, 0);

    // The transfer's cancel runs to its end, including the last report.
    transfer.onCancel = [this] {
        transfer.p.state = TransferState::CancelRequested;
        status.updateDisplay(false, true);
    };
    transfer.restart("/fw/V21.HEX");
    status.updateDisplay(true, false);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(transfer.cancels, 1);
    EXPECT_FALSE(window()->isVisible());

    // The component's own cancel reaches the transfer although the window is hidden by now.
    status.onCancel();
    EXPECT_EQ(transfer.cancels, 2);

    // Unlinked: nothing is asked of the transfer any more.
    status.setProtocol(nullptr);
    cancel->click();
    status.onCancel();
    EXPECT_EQ(transfer.cancels, 2);
}

// Only the user's close is refused; the program (shutting down) still can.
TEST_F(StatusWindowTest, ProgramCloseGoesThrough)
{
    status.updateDisplay(true, false);
    // close() sends a close event that is not spontaneous, while one from the window system is. Qt
    // lets a window tell the two apart by that, and close() returns true only when the event is
    // accepted.
    EXPECT_TRUE(window()->close());
    EXPECT_FALSE(window()->isVisible());
}

TEST(ProgressGauge, RangeTextAndPaint)
{
    ProgressGauge gauge;
    gauge.resize(377, 20);
    gauge.setRange(0, 100);
    gauge.setProgress(50);
    // Values out of range are dropped, not clamped: clamping would leave the gauge at 0 or 100
    // instead of 50. -1 and 101 lie just outside the range.
    for (int ignored : {-1, 101, 1000})
        gauge.setProgress(ignored);
    EXPECT_EQ(gauge.progress(), 50);
    EXPECT_EQ(gauge.text(), QStringLiteral("50%"));

    // grab() paints the widget into a pixmap without showing it.
    const QImage image = gauge.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // On a scaled screen the image has more pixels than the widget has units, so the widget
    // coordinates are multiplied by the ratio before a pixel is read.
    const qreal dpr = image.devicePixelRatio();
    auto at = [&](int x, int y) {
        return QColor(image.pixel(int(x * dpr), int(y * dpr)));
    };
    EXPECT_EQ(at(0, 10), QColor(Qt::black));        // border
    EXPECT_EQ(at(376, 10), QColor(Qt::black));
    // At 50 % the filled part ends near x 188, so 5 and 370 lie well inside either half and clear
    // of the borders at 0 and 376. The same x 5 must show the background once the progress is 0.
    EXPECT_EQ(at(5, 10), ProgressGauge::foreColor()); // filled from the left
    EXPECT_EQ(at(370, 10), ProgressGauge::backColor());

    gauge.setProgress(0);
    EXPECT_EQ(gauge.text(), QStringLiteral("0%"));
    EXPECT_EQ(QColor(gauge.grab().toImage().pixel(int(5 * dpr), int(10 * dpr))), ProgressGauge::backColor());
}

} // namespace
} // namespace vf::test_status_window
