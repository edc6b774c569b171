#pragma once
// The main window: every control under its name, the handlers under theirs.
// It lays out the controls, shows what the controller's panel holds and hands
// the user's intents to the controller; the controller decides, the line and
// the transfer do the work.
#include "error_box.h"
#include "firmware_question_box.h"

#include "app/control/control_panel.h"
#include "app/control/firmware_question.h"
#include "platform/com_table.h"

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
class TransferStatus;

class MainWindow final : public QMainWindow, public FirmwareQuestion {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 492;
    static constexpr int kClientHeight = 425;

    // `controller` and `picker` must outlive the window.
    MainWindow(FlashController &controller, FilePicker &picker, QWidget *parent = nullptr);
    ~MainWindow() override;

    FlashController &controller() const { return controller_; }
    // The stop box of errors that escape a handler (tests record it).
    ErrorBox &errorBox() { return errorBox_; }
    // The question box of a firmware file that failed its check (tests
    // script it or click it).
    FirmwareQuestionBox &firmwareQuestionBox() { return questionBox_; }

    // FirmwareQuestion: the question box, under the application title.
    bool sendAnyway(const QString &problems) override;
    TransferStatus &statusComponent() const { return *status_; }

    // Closes the window because SIGINT, SIGTERM or SIGHUP asked the program
    // to end: a flash run stops where it is, not as after a user's close,
    // which first takes it to its end (FlashController::requestClose).
    void closeForSignal();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Esc presses Quit, the window's cancel button, when no control took it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Handlers.
    void onQuit();
    void onFlash();
    void onBrowse();
    void onStartOver();
    void onExit();
    void onAbout();
    void onPortBoxToggled(int port);
    void onSpeedEdited();
    void onFileEdited();
    void onFilePicked(int index);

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
    TransferStatus *status_ = nullptr;
    QString lastBrowsed_; // the dialog offers the last confirmed file again
    bool shown_ = false;
    bool closing_ = false; // a close was asked for: no more error boxes
    bool signalled_ = false; // the close was asked for by a signal
    bool mirroring_ = false; // the window is showing a change of the panel

    // Controls, under their names.
    QFrame *portPanel_ = nullptr;
    QLabel *portHeading_ = nullptr, *modemTypeHeading_ = nullptr, *flashHeading_ = nullptr, *speedLabel_ = nullptr;
    QLabel *fileLabel_ = nullptr, *eventsHeading_ = nullptr;
    // The port rows: COMn's label, the line that tells what is on it, its box.
    ComTable<QLabel *> comLabels_{};
    ComTable<QLineEdit *> portRows_{};
    ComTable<QCheckBox *> portBoxes_{};
    QFrame *settingsPanel_ = nullptr;
    QComboBox *speedBox_ = nullptr;
    QComboBox *fileBox_ = nullptr;
    QPushButton *quitButton_ = nullptr, *flashButton_ = nullptr, *browseButton_ = nullptr, *startOverButton_ = nullptr;
    QFrame *logPanel_ = nullptr;
    QPlainTextEdit *eventLog_ = nullptr;
    QAction *exitAction_ = nullptr;
    QAction *aboutAction_ = nullptr;
};

} // namespace vf
