#pragma once
// The main window: every control under its name, the handlers under theirs.
// It shows state and forwards clicks; the sequencer decides, the line and the
// transfer do the work.
#include "file_box_name.h"
#include "sequencer.h"
#include "sequencer_view.h"
#include "modem/serial_line.h"
#include "modem/shared_state.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vf {

class AsciiTransfer;
class TApdProtocolStatus;

class TForm1 final : public QMainWindow, public SequencerView {
    Q_OBJECT
public:
    // `driver` and `ticks` are the line's; tests may pass doubles.
    explicit TForm1(std::unique_ptr<ComDriver> driver = makeSystemDriver(),
                    TickSource &ticks = systemTicks(), QWidget *parent = nullptr);
    ~TForm1() override;

    static constexpr int kClientWidth = 492;
    static constexpr int kClientHeight = 425;
    static constexpr int kTimerInterval = 200;
    // Lines the event log holds before an append fails.
    static constexpr int kLogCapacity = 32000;

    // Controls, under their names.
    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr;
    QLabel *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr;
    QLabel *Label9 = nullptr, *Label10 = nullptr;
    QLineEdit *Edit[5] = {};       // Edit[1]..Edit[4]
    QCheckBox *CheckBox[5] = {};   // CheckBox[1]..CheckBox[4]
    QFrame *SettingsPanel = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;
    QFrame *LogPanel = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QAction *File1 = nullptr;
    QAction *About1 = nullptr;
    QTimer *Timer1 = nullptr;

    SerialLine &ApdComPort1() { return *line_; }
    AsciiTransfer &ApdProtocol1() { return *protocol_; }
    TApdProtocolStatus &ApdProtocolStatus1() { return *status_; }
    SharedState &state() { return state_; }
    Sequencer &sequencer() { return *sequencer_; }

    // The event log's lines.
    QStringList eventLog() const;

    // Handlers.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void File1Click();
    void About1Click();
    void Timer1Timer();
    void ComboBox2Change();
    void CheckBoxClick(int port);

    // --- SequencerView / ModemUi ---
    void AppendEvent(const QString &line) override;
    void setPortRow(int port, const QString &text) override;
    void checkPortBox(int port) override;
    void explainPort(int port, const QString &explanation) override;
    void handBack(uint16_t nextState) override;
    void setControlEnabled(Ctl control, bool enabled) override;
    bool isBoxChecked(int port) const override;
    void setBoxChecked(int port, bool checked) override;
    void clearLog() override;
    QString fileText() const override;
    QByteArray fileName() const override;
    void setFileText(const QString &text) override;
    void setFileName(const QByteArray &name) override;
    void clearFileList() override;
    void addFileToList(const QByteArray &name) override;
    QString speedText() const override;
    void setSpeedText(const QString &text) override;
    void startTimer() override;
    void stopTimer() override;
    void StartUpload() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Esc presses Quit, the window's cancel button, when no control took it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildControls();
    QWidget *control(Ctl c) const;
    // Runs a handler; an error that escapes it shows the stop box and the
    // rest of the handler is skipped. Returns false when the handler failed.
    bool guarded(const std::function<void()> &handler);
    // Rejects the About box and error boxes, so that a close request can end
    // the program even while one of them is up.
    void closeModalDialogs();

    SharedState state_;
    FileBoxName fileBoxName_; // the bytes behind the file box's text
    std::unique_ptr<SerialLine> line_;
    AsciiTransfer *protocol_ = nullptr;
    TApdProtocolStatus *status_ = nullptr;
    std::unique_ptr<Sequencer> sequencer_;
    bool shown_ = false;
    bool closePending_ = false;
    bool closing_ = false; // a close was asked for: no more error boxes
};

} // namespace vf
