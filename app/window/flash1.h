#pragma once
// The main window: every control under its name, the handlers under theirs.
// It lays out the controls, shows what the controller's panel holds and hands
// the user's intents to the controller; the controller decides, the line and
// the transfer do the work.
#include "error_box.h"
#include "firmware_question_box.h"

#include "app/control/control_panel.h"
#include "app/control/firmware_question.h"

#include <QMainWindow>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vf {

class FilePicker;
class FlashController;
class TApdProtocolStatus;

class TForm1 final : public QMainWindow, public FirmwareQuestion {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 492;
    static constexpr int kClientHeight = 425;

    // `controller` and `picker` must outlive the window.
    TForm1(FlashController &controller, FilePicker &picker, QWidget *parent = nullptr);
    ~TForm1() override;

    FlashController &controller() const { return controller_; }
    // The stop box of errors that escape a handler (tests record it).
    ErrorBox &errorBox() { return errorBox_; }
    // The question box of a firmware file that failed its check (tests
    // script it or click it).
    FirmwareQuestionBox &firmwareQuestionBox() { return questionBox_; }

    // FirmwareQuestion: the question box, under the application title.
    bool sendAnyway(const QString &problems) override;
    TApdProtocolStatus &statusComponent() const { return *status_; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Esc presses Quit, the window's cancel button, when no control took it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Handlers.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void File1Click();
    void About1Click();
    void CheckBoxClick(int port);
    void ComboBox1Change();
    void ComboBox2Change();
    void ComboBox2Pick(int index);

    void buildControls();
    // Showing what the panel holds.
    void showPort(int port);
    void showFileList();
    void showFileText(const QString &text);
    void showSpeedText(const QString &text);
    void showAction(Action action, bool enabled);
    void appendLogLine(const QString &line);
    QWidget *widgetFor(Action action) const;
    void showError(const QString &message);
    // Rejects the About box and error boxes, so that a close request can end
    // the program even while one of them is up.
    void closeModalDialogs();

    FlashController &controller_;
    ControlPanel &panel_;
    FilePicker &picker_;
    ErrorBox errorBox_;
    FirmwareQuestionBox questionBox_;
    TApdProtocolStatus *status_ = nullptr;
    QString lastBrowsed_; // the dialog offers the last confirmed file again
    bool shown_ = false;
    bool closing_ = false; // a close was asked for: no more error boxes
    bool mirroring_ = false; // the window is showing a change of the panel

    // Controls, under their names.
    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr;
    QLabel *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr;
    QLabel *Label9 = nullptr, *Label10 = nullptr;
    QLineEdit *Edit[5] = {};     // Edit[1]..Edit[4]
    QCheckBox *CheckBox[5] = {}; // CheckBox[1]..CheckBox[4]
    QFrame *SettingsPanel = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;
    QFrame *LogPanel = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QAction *File1 = nullptr;
    QAction *About1 = nullptr;
};

} // namespace vf
