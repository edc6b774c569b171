#include "main_window.h"

#include "about_box.h"
#include "file_dialog.h"
#include "text_matching_combo_box.h"
#include "tooltip_text.h"
#include "window_font.h"

#include "app/control/app_title.h"
#include "app/control/flash_controller.h"
#include "modem/port_explanation.h"
#include "platform/com_ports.h"
#include "platform/com_table.h"
#include "upload/window/transfer_status.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>

#include <algorithm>
#include <vector>

namespace vf {

namespace {

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kPurple(0x80, 0x00, 0x80);
const QColor kBlue(0x00, 0x00, 0xFF);

// The port rows: the top of the first row's line, and the distance to the next.
constexpr int kFirstRowTop = 40;
constexpr int kRowPitch = 24;

QLabel *makeLabel(QWidget *parent, const QString &text, int x, int y, const QColor &color = Qt::black)
{
    auto *label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QFrame *makePanel(QWidget *parent, int x, int y, int w, int h)
{
    auto *panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(x, y, w, h);
    return panel;
}

QPushButton *makeButton(QWidget *parent, const QString &caption, int x, int y)
{
    auto *button = new QPushButton(caption, parent);
    button->setGeometry(x, y, 75, 25);
    button->setAutoDefault(false);
    return button;
}

// While alive, the window is showing a change of the panel: the widgets'
// own change signals are not the user's intents.
class Mirroring {
public:
    explicit Mirroring(bool &flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~Mirroring() { flag_ = was_; }

private:
    bool &flag_;
    bool was_;
};

} // namespace

MainWindow::MainWindow(FlashController &controller, FilePicker &picker, QWidget *parent)
    : QMainWindow(parent), controller_(controller), panel_(controller.panel()), picker_(picker)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(mainWindowCaption());
    // A fixed border with the system menu and minimize, no maximize. The
    // close button stays: on X11 the one "close" function behind it also
    // gives the window menu its Close and lets Alt+F4 work, and both are
    // ways out the user must keep. The fixed size is set once the controls
    // are in place (below).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(windowFont());
    buildControls();

    // The status window, linked both ways with the controller's transfer.
    status_ = new TransferStatus(this);
    status_->setObjectName(QStringLiteral("transferStatus"));
    status_->setProtocol(&controller_.transfer());
    controller_.transfer().setStatusDisplay(status_);

    // Show what the panel holds now, then every change.
    {
        Mirroring m(mirroring_);
        for (int n : comNumbers()) {
            showPort(n);
            portBoxes_[n]->setChecked(panel_.isSelected(n));
        }
        showSpeedText(panel_.speedText());
        showFileList();
        showFileText(panel_.fileText());
        for (int a = 0; a < kActionCount; ++a)
            showAction(static_cast<Action>(a), panel_.isEnabled(static_cast<Action>(a)));
        for (const QString &line : panel_.events())
            appendLogLine(line);
    }
    connect(&panel_, &ControlPanel::eventAppended, this, [this](const QString &line) { appendLogLine(line); });
    connect(&panel_, &ControlPanel::eventsCleared, this, [this] { eventLog_->clear(); });
    connect(&panel_, &ControlPanel::portChanged, this, [this](int port) { showPort(port); });
    connect(&panel_, &ControlPanel::selectionChanged, this, [this](int port, bool selected) {
        Mirroring m(mirroring_);
        portBoxes_[port]->setChecked(selected);
    });
    connect(&panel_, &ControlPanel::speedTextChanged, this, [this](const QString &text) { showSpeedText(text); });
    connect(&panel_, &ControlPanel::fileTextChanged, this, [this](const QString &text) { showFileText(text); });
    connect(&panel_, &ControlPanel::fileListChanged, this, [this] { showFileList(); });
    connect(&panel_, &ControlPanel::actionChanged, this,
            [this](Action action, bool enabled) { showAction(action, enabled); });
    connect(&controller_, &FlashController::errorRaised, this, [this](const QString &m) { showError(m); });
    connect(&controller_, &FlashController::closeReady, this, [this] { close(); });
    controller_.setFirmwareQuestion(this);

    // The user cannot resize the window: its size is the menu bar and the
    // client area, and follows them should the font change.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(257, 140);
}

MainWindow::~MainWindow()
{
    // The transfer outlives the window: it must not report to a window
    // that is gone.
    controller_.transfer().setStatusDisplay(nullptr);
    status_->setProtocol(nullptr);
    controller_.setFirmwareQuestion(nullptr);
}

void MainWindow::buildControls()
{
    auto *client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    // Two commands straight on the menu bar, no drop-down menus.
    exitAction_ = menuBar()->addAction(QStringLiteral("E&xit"));
    exitAction_->setObjectName(QStringLiteral("exitAction"));
    connect(exitAction_, &QAction::triggered, this, [this] { onExit(); });
    aboutAction_ = menuBar()->addAction(QStringLiteral("&About"));
    aboutAction_->setObjectName(QStringLiteral("aboutAction"));
    connect(aboutAction_, &QAction::triggered, this, [this] { onAbout(); });

    auto *toolTips = new WrappedToolTips(this);
    portPanel_ = makePanel(client, 8, 8, 475, 149);
    portPanel_->setObjectName(QStringLiteral("portPanel"));
    portHeading_ = makeLabel(portPanel_, QStringLiteral("Port"), 8, 16, kNavy);
    modemTypeHeading_ = makeLabel(portPanel_, QStringLiteral("Modem Type Installed"), 72, 16, kMaroon);
    flashHeading_ = makeLabel(portPanel_, QStringLiteral("Flash"), 420, 20, kPurple);
    for (int n : comNumbers()) {
        // The label's text sits level with the line's. The last box sits
        // level with its label, not its line: the layout users know from
        // the window's pictures.
        const int editTop = kFirstRowTop + (n - 1) * kRowPitch;
        const int labelTop = editTop + 4;
        const int boxTop = n == kComPorts ? labelTop : editTop;
        comLabels_[n] = makeLabel(portPanel_, QStringLiteral("COM%1").arg(n), 8, labelTop, kNavy);
        comLabels_[n]->setObjectName(QStringLiteral("com%1Label").arg(n));

        auto *edit = new QLineEdit(portPanel_);
        edit->setObjectName(QStringLiteral("portRow%1").arg(n));
        edit->setGeometry(60, editTop, 337, 21);
        edit->setEnabled(false); // display only, for good
        edit->setFocusPolicy(Qt::NoFocus);
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Disabled, QPalette::Text, kMaroon);
        pal.setColor(QPalette::Active, QPalette::Text, kMaroon);
        edit->setPalette(pal);
        edit->installEventFilter(toolTips); // the row's explanation can run long
        portRows_[n] = edit;

        auto *box = new QCheckBox(portPanel_);
        box->setObjectName(QStringLiteral("portBox%1").arg(n));
        box->setGeometry(428, boxTop, 17, 17);
        box->setEnabled(false);
        QPalette boxPal = box->palette();
        boxPal.setColor(QPalette::WindowText, kPurple);
        box->setPalette(boxPal);
        // The user's clicks; the program's own changes come from the panel.
        connect(box, &QCheckBox::toggled, this, [this, n] { onPortBoxToggled(n); });
        portBoxes_[n] = box;
    }
    portHeading_->setObjectName(QStringLiteral("portHeading"));
    modemTypeHeading_->setObjectName(QStringLiteral("modemTypeHeading"));
    flashHeading_->setObjectName(QStringLiteral("flashHeading"));

    settingsPanel_ = makePanel(client, 8, 164, 475, 49);
    settingsPanel_->setObjectName(QStringLiteral("settingsPanel"));
    speedLabel_ = makeLabel(settingsPanel_, QStringLiteral("Port Speed:"), 8, 18);
    speedLabel_->setObjectName(QStringLiteral("speedLabel"));
    // Both boxes open their lists on the item the text names: confirming
    // the list without moving keeps what the box showed.
    speedBox_ = new TextMatchingComboBox(settingsPanel_);
    speedBox_->setObjectName(QStringLiteral("speedBox"));
    speedBox_->setInsertPolicy(QComboBox::NoInsert);
    // What the user types is what is checked: no completion ("3" must not
    // become "38400"). Without a completer the box also matches its text to
    // the list case-sensitively when it loses the focus.
    speedBox_->setCompleter(nullptr);
    for (const int32_t speed : kPortSpeeds)
        speedBox_->addItem(QString::number(speed));
    speedBox_->setGeometry(68, 14, 125, speedBox_->sizeHint().height());
    connect(speedBox_, &QComboBox::editTextChanged, this, [this] { onSpeedEdited(); });
    fileLabel_ = makeLabel(settingsPanel_, QStringLiteral("Flash File:"), 200, 18);
    fileLabel_->setObjectName(QStringLiteral("fileLabel"));
    fileBox_ = new TextMatchingComboBox(settingsPanel_);
    fileBox_->setObjectName(QStringLiteral("fileBox"));
    fileBox_->setInsertPolicy(QComboBox::NoInsert);
    // No completion, and no case-blind matching of the text to the list when
    // the box loses the focus or opens its list (which turned "fw.hex" into
    // "FW.HEX"): on Linux those are two files.
    fileBox_->setCompleter(nullptr);
    fileBox_->setGeometry(252, 14, 125, fileBox_->sizeHint().height());
    // Every edit and every pick changes the text; a pick from the list (also
    // of the item already current) names that file's own bytes.
    connect(fileBox_, &QComboBox::editTextChanged, this, [this] { onFileEdited(); });
    connect(fileBox_, &QComboBox::currentIndexChanged, this, [this](int index) { onFilePicked(index); });
    connect(fileBox_, &QComboBox::activated, this, [this](int index) { onFilePicked(index); });
    browseButton_ = makeButton(settingsPanel_, QStringLiteral("&Browse"), 388, 12);
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    browseButton_->setEnabled(false);
    connect(browseButton_, &QPushButton::clicked, this, [this] { onBrowse(); });

    logPanel_ = makePanel(client, 8, 220, 475, 161);
    logPanel_->setObjectName(QStringLiteral("logPanel"));
    eventsHeading_ = makeLabel(logPanel_, QStringLiteral("System events:"), 184, 14, kBlue);
    eventsHeading_->setObjectName(QStringLiteral("eventsHeading"));
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSize(10);
    eventsHeading_->setFont(bold);
    eventsHeading_->adjustSize();
    eventLog_ = new QPlainTextEdit(logPanel_);
    eventLog_->setObjectName(QStringLiteral("eventLog"));
    eventLog_->setGeometry(8, 44, 457, 105);
    eventLog_->setReadOnly(true);
    eventLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    eventLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eventLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    eventLog_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    startOverButton_ = makeButton(client, QStringLiteral("&Start Over"), 119, 392);
    startOverButton_->setObjectName(QStringLiteral("startOverButton"));
    startOverButton_->setEnabled(false);
    connect(startOverButton_, &QPushButton::clicked, this, [this] { onStartOver(); });
    flashButton_ = makeButton(client, QStringLiteral("&FLASH!"), 208, 392);
    flashButton_->setObjectName(QStringLiteral("flashButton"));
    QFont flashFont = font();
    flashFont.setBold(true);
    flashButton_->setFont(flashFont);
    flashButton_->setEnabled(false);
    connect(flashButton_, &QPushButton::clicked, this, [this] { onFlash(); });
    quitButton_ = makeButton(client, QStringLiteral("&Quit"), 297, 392);
    quitButton_->setObjectName(QStringLiteral("quitButton"));
    connect(quitButton_, &QPushButton::clicked, this, [this] { onQuit(); });

    // Tab order: Quit, the port boxes, the log, the settings, FLASH!, Start Over.
    std::vector<QWidget *> order = {quitButton_};
    for (int n : comNumbers())
        order.push_back(portBoxes_[n]);
    order.insert(order.end(), {eventLog_, speedBox_, fileBox_, browseButton_, flashButton_, startOverButton_});
    for (size_t i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    quitButton_->setFocus();
}

// --- showing the panel ----------------------------------------------------

void MainWindow::appendLogLine(const QString &line)
{
    if (eventLog_->document()->isEmpty())
        eventLog_->setPlainText(line);
    else
        eventLog_->appendPlainText(line);
    eventLog_->verticalScrollBar()->setValue(eventLog_->verticalScrollBar()->maximum());
}

void MainWindow::showPort(int port)
{
    if (!isComPort(port))
        return;
    portRows_[port]->setText(panel_.row(port));
    // Every row names the device it stands for, below it the modem found
    // there as it called itself, and why it could not be opened when it
    // could not.
    const std::string path = controller_.line().portMap().deviceFor(static_cast<unsigned>(port));
    const QString device = QString::fromLocal8Bit(path.c_str());
    QString tip = QStringLiteral("COM%1 is %2").arg(port).arg(device);
    if (!panel_.identification(port).isEmpty())
        tip += QStringLiteral("\n") + panel_.identification(port);
    if (!panel_.explanation(port).isEmpty())
        tip += QStringLiteral("\n") + panel_.explanation(port);
    // A port pinned to the machine's console or to one another program
    // holds is used as asked; the row says whose else it is.
    if (const auto &found = controller_.line().portMap().found()) {
        for (const FoundPort &p : found->ports) {
            if (p.com == static_cast<unsigned>(port) && p.device == path && p.claim != PortClaim::None)
                tip += QStringLiteral("\n") + explainPortClaim(p);
        }
    }
    portRows_[port]->setToolTip(tip);
    portBoxes_[port]->setEnabled(panel_.isSelectable(port));
}

void MainWindow::showSpeedText(const QString &text)
{
    if (speedBox_->currentText() == text)
        return;
    Mirroring m(mirroring_);
    speedBox_->setEditText(text);
}

void MainWindow::showFileText(const QString &text)
{
    // The list shows the file the text names, when it is listed.
    const QByteArray name = panel_.fileName();
    const int listed = fileBox_->findData(name);
    Mirroring m(mirroring_);
    if (listed >= 0 && fileBox_->itemText(listed) == text && listed != fileBox_->currentIndex())
        fileBox_->setCurrentIndex(listed);
    if (fileBox_->currentText() != text)
        fileBox_->setEditText(text);
}

void MainWindow::showFileList()
{
    // Refilling the list must not change the text, nor what stands behind it.
    Mirroring m(mirroring_);
    const QString text = fileBox_->currentText();
    fileBox_->clear();
    // All rows in one insertion: one change of the box's model for the
    // whole list, not one per file.
    QList<QStandardItem *> rows;
    rows.reserve(panel_.fileList().size());
    for (const QByteArray &name : panel_.fileList()) {
        auto *row = new QStandardItem(FileBoxName::shown(name));
        row->setData(name, Qt::UserRole);
        rows.append(row);
    }
    // The box's own model, which a combo box always has unless given
    // another.
    auto *model = qobject_cast<QStandardItemModel *>(fileBox_->model());
    Q_ASSERT(model != nullptr);
    if (!rows.isEmpty())
        model->invisibleRootItem()->appendRows(rows);
    fileBox_->setEditText(text);
}

QWidget *MainWindow::widgetFor(Action action) const
{
    switch (action) {
    case Action::Quit: return quitButton_;
    case Action::Flash: return flashButton_;
    case Action::Browse: return browseButton_;
    case Action::StartOver: return startOverButton_;
    case Action::EditSpeed: return speedBox_;
    case Action::EditFile: return fileBox_;
    }
    return nullptr;
}

void MainWindow::showAction(Action action, bool enabled)
{
    widgetFor(action)->setEnabled(enabled);
}

void MainWindow::showError(const QString &message)
{
    // Once the user has asked to close, a box would only hold the program
    // open: the error goes with the window.
    if (!closing_)
        errorBox_.show(this, applicationTitle(), message);
}

bool MainWindow::sendAnyway(const QString &problems)
{
    // A window on its way out sends nothing it was not told to.
    if (closing_)
        return false;
    return questionBox_.ask(this, applicationTitle(), problems);
}

// --- handlers -------------------------------------------------------------

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    controller_.start();
}

void MainWindow::closeModalDialogs()
{
    // Qt keeps a window behind a modal dialog from being closed by the user,
    // but a close request from outside (a signal, the session) must end the
    // program: the About box and an error box go first. Each rejected dialog
    // leaves its own loop once control gets back to it.
    for (int guard = 0; guard < 32; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == this)
            return;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            return; // it refuses to go; do not spin on it
    }
}

void MainWindow::closeForSignal()
{
    signalled_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    closing_ = true;
    closeModalDialogs();
    // A wait of the modem dialogue may run below us: it is asked to end, the
    // tick unwinds, and the controller says when the close can go ahead. A
    // flash run under way is first taken to its end, unless a signal asks.
    if (!controller_.requestClose(signalled_ ? CloseRequest::Signal : CloseRequest::User)) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Quit is the window's cancel button: Esc presses it while it is
    // enabled. Handled here, as a key that no control took, and not as a
    // window shortcut, which would also fire while a combo box's list, the
    // menu or a box has the key and wants Esc for itself.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (quitButton_->isEnabled())
            quitButton_->click();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::onQuit() { close(); }
void MainWindow::onExit() { close(); }

void MainWindow::onAbout()
{
    controller_.guarded([this] {
        AboutBox box(this);
        box.exec();
    });
}

void MainWindow::onFlash() { controller_.flash(); }
void MainWindow::onStartOver() { controller_.startOver(); }

void MainWindow::onBrowse()
{
    const QString chosen = picker_.pickFile(this, OpenDialogSettings{}, lastBrowsed_);
    if (chosen.isEmpty())
        return; // a cancel changes nothing
    lastBrowsed_ = chosen;
    controller_.browsedTo(chosen);
}

void MainWindow::onPortBoxToggled(int port)
{
    if (!mirroring_)
        controller_.selectPort(port, portBoxes_[port]->isChecked());
}

void MainWindow::onSpeedEdited()
{
    if (!mirroring_)
        controller_.editSpeed(speedBox_->currentText());
}

void MainWindow::onFileEdited()
{
    if (mirroring_)
        return;
    // Text typed to exactly a listed name (case and all) makes that item
    // current, so the list, when opened, shows the file the text names.
    const QString text = fileBox_->currentText();
    const int listed = fileBox_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (listed >= 0 && listed != fileBox_->currentIndex()) {
        Mirroring m(mirroring_);
        fileBox_->setCurrentIndex(listed);
    }
    controller_.editFile(text);
}

void MainWindow::onFilePicked(int index)
{
    if (!mirroring_ && index >= 0)
        controller_.pickFile(fileBox_->itemData(index).toByteArray());
}

} // namespace vf
