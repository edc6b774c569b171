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

StatusWindow::StatusWindow(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("statusWindow"));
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

    QFrame *p1 = addPanel("figuresPanel", 8, 8, 217, 113);
    addCaption(p1, "Protocol:", 8);
    addCaption(p1, "Block check:", 24);
    addCaption(p1, "File name:", 40);
    addCaption(p1, "File size:", 57);
    addCaption(p1, "Block size:", 73);
    addCaption(p1, "Total Blocks:", 89);
    protocolValue_ = addValue(p1, "protocolValue", "NoProtocol", 8, kFirstPanelRight);
    blockCheckValue_ = addValue(p1, "blockCheckValue", "No check", 24, kFirstPanelRight);
    fileNameValue_ = addValue(p1, "fileNameValue", "FILENAME.EXT", 40, kFirstPanelRight);
    fileSizeValue_ = addValue(p1, "fileSizeValue", "999,999,999,999", 57, kFirstPanelRight);
    blockSizeValue_ = addValue(p1, "blockSizeValue", "999,999", 73, kFirstPanelRight);
    totalBlocksValue_ = addValue(p1, "totalBlocksValue", "999,999,999", 89, kFirstPanelRight);

    QFrame *p2 = addPanel("countsPanel", 240, 8, 217, 113);
    addCaption(p2, "Bytes transferred:", 8);
    addCaption(p2, "Bytes remaining:", 24);
    addCaption(p2, "Blocks transferred:", 40);
    addCaption(p2, "Blocks remaining:", 56);
    addCaption(p2, "Block errors:", 72);
    addCaption(p2, "Total errors:", 88);
    bytesTransferredValue_ = addValue(p2, "bytesTransferredValue", "999,999,999,999", 8, kOtherPanelRight);
    bytesRemainingValue_ = addValue(p2, "bytesRemainingValue", "999,999,999,999", 24, kOtherPanelRight);
    blocksTransferredValue_ = addValue(p2, "blocksTransferredValue", "999,999,999", 40, kOtherPanelRight);
    blocksRemainingValue_ = addValue(p2, "blocksRemainingValue", "999,999,999", 56, kOtherPanelRight);
    blockErrorsValue_ = addValue(p2, "blockErrorsValue", "999,999", 72, kOtherPanelRight);
    totalErrorsValue_ = addValue(p2, "totalErrorsValue", "999,999", 88, kOtherPanelRight);

    QFrame *p3 = addPanel("timesPanel", 8, 128, 217, 65);
    addCaption(p3, "Estimated time:", 8);
    addCaption(p3, "Elapsed time:", 25);
    addCaption(p3, "Remaining time:", 41);
    estimatedTimeValue_ = addValue(p3, "estimatedTimeValue", "9999:99", 8, kOtherPanelRight);
    elapsedTimeValue_ = addValue(p3, "elapsedTimeValue", "9999:99", 25, kOtherPanelRight);
    remainingTimeValue_ = addValue(p3, "remainingTimeValue", "9999:99", 41, kOtherPanelRight);

    QFrame *p4 = addPanel("ratesPanel", 240, 128, 217, 65);
    addCaption(p4, "Throughput:", 8);
    addCaption(p4, "Efficiency:", 25);
    addCaption(p4, "Kermit windows:", 41);
    throughputValue_ = addValue(p4, "throughputValue", "99999 CPS", 8, kOtherPanelRight);
    efficiencyValue_ = addValue(p4, "efficiencyValue", "100 %", 25, kOtherPanelRight);
    kermitWindowsValue_ = addValue(p4, "kermitWindowsValue", "99", 41, kOtherPanelRight);

    QFrame *p5 = addPanel("messagePanel", 8, 200, 449, 33);
    addCaption(p5, "Status:", 9);
    statusMessageValue_ = new QLabel(QStringLiteral("Status message"), p5);
    statusMessageValue_->setObjectName(QStringLiteral("statusMessageValue"));
    statusMessageValue_->setTextFormat(Qt::PlainText);
    statusMessageValue_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusMessageValue_->setGeometry(56, 9, 449 - 56 - 8, kLabelHeight);

    QFrame *p6 = addPanel("progressPanel", 8, 240, 449, 33);
    addCaption(p6, "Progress:", 9);
    progressBar_ = new ProgressGauge(p6);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setGeometry(64, 7, 377, 20);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setGeometry(189, 280, 89, 33);
    connect(cancelButton_, &QPushButton::clicked, this, &StatusWindow::onCancel);
}

QFrame *StatusWindow::addPanel(const char *name, int left, int top, int width, int height)
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    panel->setGeometry(left, top, width, height);
    return panel;
}

QLabel *StatusWindow::addCaption(QFrame *panel, const char *text, int top)
{
    auto *label = new QLabel(QLatin1String(text), panel);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->adjustSize();
    label->setGeometry(kCaptionLeft, top, label->width(), kLabelHeight);
    return label;
}

QLabel *StatusWindow::addValue(QFrame *panel, const char *name, const char *sample, int top, int right)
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

void StatusWindow::updateValues(const ProtocolView &protocol)
{
    showFigures(computeStatusFigures(statusInputsOf(protocol)));
}

void StatusWindow::showFigures(const StatusFigures &f)
{
    setLabel(protocolValue_, fromText(f.protocol));
    setLabel(blockCheckValue_, fromText(f.blockCheck));
    setLabel(fileNameValue_, QString::fromLocal8Bit(f.fileName));
    setLabel(fileSizeValue_, fromText(f.fileSize));
    setLabel(blockSizeValue_, fromText(f.blockSize));
    setLabel(totalBlocksValue_, fromText(f.totalBlocks));
    setLabel(bytesTransferredValue_, fromText(f.bytesTransferred));
    setLabel(bytesRemainingValue_, fromText(f.bytesRemaining));
    setLabel(blocksTransferredValue_, fromText(f.blocksTransferred));
    setLabel(blocksRemainingValue_, fromText(f.blocksRemaining));
    setLabel(blockErrorsValue_, fromText(f.blockErrors));
    setLabel(totalErrorsValue_, fromText(f.totalErrors));
    setLabel(estimatedTimeValue_, fromText(f.estimatedTime));
    setLabel(elapsedTimeValue_, fromText(f.elapsedTime));
    setLabel(remainingTimeValue_, fromText(f.remainingTime));
    setLabel(throughputValue_, fromText(f.throughput));
    setLabel(efficiencyValue_, fromText(f.efficiency));
    setLabel(kermitWindowsValue_, fromText(f.kermitWindows));
    setLabel(statusMessageValue_, fromText(f.statusMsg));
    progressBar_->setRange(0, 100);
    progressBar_->setProgress(f.progressValue);
}

void StatusWindow::showCentred()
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

void StatusWindow::changeEvent(QEvent *event)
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

void StatusWindow::onCancel()
{
    // The transfer ignores a cancel when none runs; with no transfer linked
    // there is nothing to ask.
    if (protocol_)
        protocol_->cancelTransfer();
}

void StatusWindow::closeEvent(QCloseEvent *event)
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
