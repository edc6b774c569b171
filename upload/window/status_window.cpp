#include "status_window.h"

#include "upload/protocol_view.h"
#include "upload/status_figures.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace vf {

// ---------------------------------------------------------------- gauge

ProgressGauge::ProgressGauge(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted below
}

const QColor &ProgressGauge::foreColor()
{
    static const QColor navy(0, 0, 128);
    return navy;
}

const QColor &ProgressGauge::backColor()
{
    static const QColor white(Qt::white);
    return white;
}

void ProgressGauge::setRange(int minValue, int maxValue)
{
    if (minValue > maxValue)
        return;
    if (minValue == min_ && maxValue == max_)
        return;
    min_ = minValue;
    max_ = maxValue;
    value_ = qBound(min_, value_, max_);
    update();
}

void ProgressGauge::setProgress(int value)
{
    if (value < min_ || value > max_ || value == value_)
        return;
    value_ = value;
    update();
}

int ProgressGauge::percentDone() const
{
    if (max_ <= min_)
        return 0;
    return static_cast<int>((qint64{value_} - min_) * 100 / (qint64{max_} - min_));
}

QString ProgressGauge::text() const
{
    return QString::asprintf("%d%%", percentDone());
}

void ProgressGauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect outer = rect();
    painter.setPen(Qt::black);
    painter.setBrush(backColor());
    painter.drawRect(outer.adjusted(0, 0, -1, -1)); // single-line border

    const QRect inner = outer.adjusted(1, 1, -1, -1);
    QRect filled = inner;
    filled.setWidth(inner.width() * percentDone() / 100);
    painter.fillRect(filled, foreColor());

    // The text reads in navy over the white part and in white over the navy
    // part, so it stays legible wherever the fill edge crosses it.
    const QString label = text();
    painter.setPen(foreColor());
    painter.setClipRect(inner);
    painter.drawText(inner, Qt::AlignCenter, label);
    if (!filled.isEmpty()) {
        painter.setClipRect(filled);
        painter.setPen(backColor());
        painter.drawText(inner, Qt::AlignCenter, label);
    }
}

// ---------------------------------------------------------------- window

namespace {

constexpr int kLabelHeight = 15;       // one line of Arial 9 pt
constexpr int kCaptionLeft = 8;
constexpr int kFirstPanelRight = 209;  // where the value labels end
constexpr int kOtherPanelRight = 208;

QString fromText(const std::string &text)
{
    return QString::fromStdString(text);
}

void setLabel(QLabel *label, const QString &text)
{
    // The window is refilled at every status report; an unchanged label is
    // left alone so that it is not even repainted.
    if (label->text() != text)
        label->setText(text);
}

} // namespace

TStandardDisplay::TStandardDisplay(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("StandardDisplay"));
    setWindowTitle(QStringLiteral("Protocol Status"));
    setFixedSize(kClientWidth, kClientHeight);
    setWindowModality(Qt::NonModal);
    // A status window never keeps the program running on its own.
    setAttribute(Qt::WA_QuitOnClose, false);

    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif); // whatever sans face the machine has
    font.setPointSize(9);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    setPalette(pal);

    QFrame *p1 = addPanel("psPanel1", 8, 8, 217, 113);
    addCaption(p1, "Protocol:", 8);
    addCaption(p1, "Block check:", 24);
    addCaption(p1, "File name:", 40);
    addCaption(p1, "File size:", 57);
    addCaption(p1, "Block size:", 73);
    addCaption(p1, "Total Blocks:", 89);
    psProtocol = addValue(p1, "psProtocol", "NoProtocol", 8, kFirstPanelRight);
    psBlockCheck = addValue(p1, "psBlockCheck", "No check", 24, kFirstPanelRight);
    psFileName = addValue(p1, "psFileName", "FILENAME.EXT", 40, kFirstPanelRight);
    psFileSize = addValue(p1, "psFileSize", "999,999,999,999", 57, kFirstPanelRight);
    psBlockSize = addValue(p1, "psBlockSize", "999,999", 73, kFirstPanelRight);
    psTotalBlocks = addValue(p1, "psTotalBlocks", "999,999,999", 89, kFirstPanelRight);

    QFrame *p2 = addPanel("psPanel2", 240, 8, 217, 113);
    addCaption(p2, "Bytes transferred:", 8);
    addCaption(p2, "Bytes remaining:", 24);
    addCaption(p2, "Blocks transferred:", 40);
    addCaption(p2, "Blocks remaining:", 56);
    addCaption(p2, "Block errors:", 72);
    addCaption(p2, "Total errors:", 88);
    psBytesTransferred = addValue(p2, "psBytesTransferred", "999,999,999,999", 8, kOtherPanelRight);
    psBytesRemaining = addValue(p2, "psBytesRemaining", "999,999,999,999", 24, kOtherPanelRight);
    psBlocksTransferred = addValue(p2, "psBlocksTransferred", "999,999,999", 40, kOtherPanelRight);
    psBlocksRemaining = addValue(p2, "psBlocksRemaining", "999,999,999", 56, kOtherPanelRight);
    psBlockErrors = addValue(p2, "psBlockErrors", "999,999", 72, kOtherPanelRight);
    psTotalErrors = addValue(p2, "psTotalErrors", "999,999", 88, kOtherPanelRight);

    QFrame *p3 = addPanel("psPanel3", 8, 128, 217, 65);
    addCaption(p3, "Estimated time:", 8);
    addCaption(p3, "Elapsed time:", 25);
    addCaption(p3, "Remaining time:", 41);
    psEstimatedTime = addValue(p3, "psEstimatedTime", "9999:99", 8, kOtherPanelRight);
    psElapsedTime = addValue(p3, "psElapsedTime", "9999:99", 25, kOtherPanelRight);
    psRemainingTime = addValue(p3, "psRemainingTime", "9999:99", 41, kOtherPanelRight);

    QFrame *p4 = addPanel("psPanel4", 240, 128, 217, 65);
    addCaption(p4, "Throughput:", 8);
    addCaption(p4, "Efficiency:", 25);
    addCaption(p4, "Kermit windows:", 41);
    psThroughput = addValue(p4, "psThroughput", "99999 CPS", 8, kOtherPanelRight);
    psEfficiency = addValue(p4, "psEfficiency", "100 %", 25, kOtherPanelRight);
    psKermitWindows = addValue(p4, "psKermitWindows", "99", 41, kOtherPanelRight);

    QFrame *p5 = addPanel("psPanel5", 8, 200, 449, 33);
    addCaption(p5, "Status:", 9);
    psStatusMsg = new QLabel(QStringLiteral("Status message"), p5);
    psStatusMsg->setObjectName(QStringLiteral("psStatusMsg"));
    psStatusMsg->setTextFormat(Qt::PlainText);
    psStatusMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    psStatusMsg->setGeometry(56, 9, 449 - 56 - 8, kLabelHeight);

    QFrame *p6 = addPanel("psPanel6", 8, 240, 449, 33);
    addCaption(p6, "Progress:", 9);
    psProgressBar = new ProgressGauge(p6);
    psProgressBar->setObjectName(QStringLiteral("psProgressBar"));
    psProgressBar->setGeometry(64, 7, 377, 20);

    psCancel = new QPushButton(QStringLiteral("Cancel"), this);
    psCancel->setObjectName(QStringLiteral("psCancel"));
    psCancel->setGeometry(189, 280, 89, 33);
    connect(psCancel, &QPushButton::clicked, this, &TStandardDisplay::CancelClick);
}

QFrame *TStandardDisplay::addPanel(const char *name, int left, int top, int width, int height)
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    panel->setGeometry(left, top, width, height);
    return panel;
}

QLabel *TStandardDisplay::addCaption(QFrame *panel, const char *text, int top)
{
    auto *label = new QLabel(QLatin1String(text), panel);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->adjustSize();
    label->setGeometry(kCaptionLeft, top, label->width(), kLabelHeight);
    return label;
}

QLabel *TStandardDisplay::addValue(QFrame *panel, const char *name, const char *sample, int top, int right)
{
    // Right-aligned up to `right`; a long text grows to the left over its
    // caption rather than being cut off.
    auto *label = new QLabel(QLatin1String(sample), panel);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText); // a file name is shown as it is, never as markup
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setGeometry(kCaptionLeft, top, right - kCaptionLeft, kLabelHeight);
    return label;
}

void TStandardDisplay::UpdateValues(const ProtocolView &protocol)
{
    showFigures(computeStatusFigures(statusInputsOf(protocol)));
}

void TStandardDisplay::showFigures(const StatusFigures &f)
{
    setLabel(psProtocol, fromText(f.protocol));
    setLabel(psBlockCheck, fromText(f.blockCheck));
    setLabel(psFileName, QString::fromLocal8Bit(f.fileName));
    setLabel(psFileSize, fromText(f.fileSize));
    setLabel(psBlockSize, fromText(f.blockSize));
    setLabel(psTotalBlocks, fromText(f.totalBlocks));
    setLabel(psBytesTransferred, fromText(f.bytesTransferred));
    setLabel(psBytesRemaining, fromText(f.bytesRemaining));
    setLabel(psBlocksTransferred, fromText(f.blocksTransferred));
    setLabel(psBlocksRemaining, fromText(f.blocksRemaining));
    setLabel(psBlockErrors, fromText(f.blockErrors));
    setLabel(psTotalErrors, fromText(f.totalErrors));
    setLabel(psEstimatedTime, fromText(f.estimatedTime));
    setLabel(psElapsedTime, fromText(f.elapsedTime));
    setLabel(psRemainingTime, fromText(f.remainingTime));
    setLabel(psThroughput, fromText(f.throughput));
    setLabel(psEfficiency, fromText(f.efficiency));
    setLabel(psKermitWindows, fromText(f.kermitWindows));
    setLabel(psStatusMsg, fromText(f.statusMsg));
    psProgressBar->setRange(0, 100);
    psProgressBar->setProgress(f.progressValue);
}

void TStandardDisplay::showCentred()
{
    QScreen *screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        const QSize outer = frameGeometry().size();
        move(area.x() + (area.width() - outer.width()) / 2,
             area.y() + (area.height() - outer.height()) / 2);
    }
    // Under a window manager the window may have been minimised (which
    // takes the main window down with it) or maximised since it was last
    // shown, and show() keeps that state: a later transfer would come up
    // minimised, its Cancel out of reach. Every transfer's window comes up
    // normal, in front and active.
    stateUndone_ = 0;
    showNormal();
    raise();
    activateWindow();
}

void TStandardDisplay::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A window manager that offers a minimise or maximise button although
    // the window asks for none (openbox draws them all) must not take it
    // away during a transfer: minimised, it takes the main window down with
    // it and Cancel is out of reach. The window goes back to normal at once;
    // a bounded number of times, should a window manager insist.
    if (event->type() != QEvent::WindowStateChange || !isVisible() || windowState() == Qt::WindowNoState
        || stateUndone_ >= kMaxStateUndos)
        return;
    ++stateUndone_;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isVisible() && windowState() != Qt::WindowNoState) {
                showNormal();
                raise();
                activateWindow();
            }
        },
        Qt::QueuedConnection);
}

void TStandardDisplay::CancelClick()
{
    // The transfer ignores a cancel when none runs; with no transfer linked
    // there is nothing to ask.
    if (protocol_)
        protocol_->CancelTransfer();
}

void TStandardDisplay::closeEvent(QCloseEvent *event)
{
    // The window has no close box and the user may not close it; only the
    // status reports hide it. A close by the program (the application
    // shutting down) goes through.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

} // namespace vf
