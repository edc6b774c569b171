#pragma once
// The "Protocol Status" window: what is being sent, how far the transfer has
// come, and the Cancel button. It only shows figures and forwards the click;
// the transfer lives elsewhere.
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace vf {

class ProtocolView;
struct StatusFigures;

// A horizontal bar filled from the left in proportion to its value, with the
// percentage written in its middle.
class ProgressGauge : public QWidget {
    Q_OBJECT
public:
    explicit ProgressGauge(QWidget *parent = nullptr);

    void setRange(int minValue, int maxValue);
    int minValue() const { return min_; }
    int maxValue() const { return max_; }
    // Values outside the range are ignored: the bar keeps what it showed.
    void setProgress(int value);
    int progress() const { return value_; }
    int percentDone() const;
    // The text written in the bar, "42%".
    QString text() const;

    static const QColor &foreColor();
    static const QColor &backColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
};

class StatusWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 468;
    static constexpr int kClientHeight = 319;

    explicit StatusWindow(QWidget *parent = nullptr);

    // The transfer whose Cancel the button calls; may be null.
    void setProtocol(ProtocolView *protocol) { protocol_ = protocol; }
    ProtocolView *protocol() const { return protocol_; }

    // Refills every value label and the progress bar from the transfer.
    void updateValues(const ProtocolView &protocol);
    void showFigures(const StatusFigures &figures);

    // Centres the window on its screen, shows it in its normal state (never
    // minimised or maximised, whatever it was left in) and brings it to the
    // front, active.
    void showCentred();

public slots:
    void onCancel();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Undoes a minimise or maximise by the window manager while shown.
    void changeEvent(QEvent *event) override;

private:
    static constexpr int kMaxStateUndos = 8; // a transfer's worth
    int stateUndone_ = 0;

    QFrame *addPanel(const char *name, int left, int top, int width, int height);
    QLabel *addCaption(QFrame *panel, const char *text, int top);
    QLabel *addValue(QFrame *panel, const char *name, const char *sample, int top, int right);

    ProtocolView *protocol_ = nullptr;

    QLabel *protocolValue_ = nullptr;
    QLabel *blockCheckValue_ = nullptr;
    QLabel *fileNameValue_ = nullptr;
    QLabel *fileSizeValue_ = nullptr;
    QLabel *blockSizeValue_ = nullptr;
    QLabel *totalBlocksValue_ = nullptr;
    QLabel *bytesTransferredValue_ = nullptr;
    QLabel *bytesRemainingValue_ = nullptr;
    QLabel *blocksTransferredValue_ = nullptr;
    QLabel *blocksRemainingValue_ = nullptr;
    QLabel *blockErrorsValue_ = nullptr;
    QLabel *totalErrorsValue_ = nullptr;
    QLabel *estimatedTimeValue_ = nullptr;
    QLabel *elapsedTimeValue_ = nullptr;
    QLabel *remainingTimeValue_ = nullptr;
    QLabel *throughputValue_ = nullptr;
    QLabel *efficiencyValue_ = nullptr;
    QLabel *kermitWindowsValue_ = nullptr;
    QLabel *statusMessageValue_ = nullptr;
    ProgressGauge *progressBar_ = nullptr;
    QPushButton *cancelButton_ = nullptr;
};

} // namespace vf
