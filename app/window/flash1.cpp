#include "flash1.h"

#include "about1.h"
#include "file_dialog.h"
#include "text_matching_combo_box.h"
#include "tooltip_text.h"
#include "window_font.h"

#include "app/control/app_title.h"
#include "app/control/flash_controller.h"
#include "platform/com_ports.h"
#include "upload/window/protocol_status.h"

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

namespace vf {

namespace {

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kPurple(0x80, 0x00, 0x80);
const QColor kBlue(0x00, 0x00, 0xFF);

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

TForm1::TForm1(FlashController &controller, FilePicker &picker, QWidget *parent)
    : QMainWindow(parent), controller_(controller), panel_(controller.panel()), picker_(picker)
{
    setObjectName(QStringLiteral("Form1"));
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
    status_ = new TApdProtocolStatus(this);
    status_->setObjectName(QStringLiteral("ApdProtocolStatus1"));
    status_->setProtocol(&controller_.transfer());
    controller_.transfer().setStatusDisplay(status_);

    // Show what the panel holds now, then every change.
    {
        Mirroring m(mirroring_);
        for (int n = 1; n <= 4; ++n) {
            showPort(n);
            CheckBox[n]->setChecked(panel_.isSelected(n));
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
    connect(&panel_, &ControlPanel::eventsCleared, this, [this] { Memo1->clear(); });
    connect(&panel_, &ControlPanel::portChanged, this, [this](int port) { showPort(port); });
    connect(&panel_, &ControlPanel::selectionChanged, this, [this](int port, bool selected) {
        Mirroring m(mirroring_);
        CheckBox[port]->setChecked(selected);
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

TForm1::~TForm1()
{
    // The transfer outlives the window: it must not report to a window
    // that is gone.
    controller_.transfer().setStatusDisplay(nullptr);
    status_->setProtocol(nullptr);
    controller_.setFirmwareQuestion(nullptr);
}

void TForm1::buildControls()
{
    auto *client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    // Two commands straight on the menu bar, no drop-down menus.
    File1 = menuBar()->addAction(QStringLiteral("E&xit"));
    File1->setObjectName(QStringLiteral("File1"));
    connect(File1, &QAction::triggered, this, [this] { File1Click(); });
    About1 = menuBar()->addAction(QStringLiteral("&About"));
    About1->setObjectName(QStringLiteral("About1"));
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });

    auto *toolTips = new WrappedToolTips(this);
    Panel1 = makePanel(client, 8, 8, 475, 149);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Label5 = makeLabel(Panel1, QStringLiteral("Port"), 8, 16, kNavy);
    Label6 = makeLabel(Panel1, QStringLiteral("Modem Type Installed"), 72, 16, kMaroon);
    Label7 = makeLabel(Panel1, QStringLiteral("Flash"), 420, 20, kPurple);
    QLabel **portLabels[4] = {&Label1, &Label2, &Label3, &Label4};
    const int labelTops[4] = {44, 68, 92, 116};
    const int editTops[4] = {40, 64, 88, 112};
    const int boxTops[4] = {40, 64, 88, 116};
    for (int n = 1; n <= 4; ++n) {
        *portLabels[n - 1] = makeLabel(Panel1, QStringLiteral("COM%1").arg(n), 8, labelTops[n - 1], kNavy);
        (*portLabels[n - 1])->setObjectName(QStringLiteral("Label%1").arg(n));

        auto *edit = new QLineEdit(Panel1);
        edit->setObjectName(QStringLiteral("Edit%1").arg(n));
        edit->setGeometry(60, editTops[n - 1], 337, 21);
        edit->setEnabled(false); // display only, for good
        edit->setFocusPolicy(Qt::NoFocus);
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Disabled, QPalette::Text, kMaroon);
        pal.setColor(QPalette::Active, QPalette::Text, kMaroon);
        edit->setPalette(pal);
        edit->installEventFilter(toolTips); // the row's explanation can run long
        Edit[n] = edit;

        auto *box = new QCheckBox(Panel1);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(n));
        box->setGeometry(428, boxTops[n - 1], 17, 17);
        box->setEnabled(false);
        QPalette boxPal = box->palette();
        boxPal.setColor(QPalette::WindowText, kPurple);
        box->setPalette(boxPal);
        // The user's clicks; the program's own changes come from the panel.
        connect(box, &QCheckBox::toggled, this, [this, n] { CheckBoxClick(n); });
        CheckBox[n] = box;
    }
    Label5->setObjectName(QStringLiteral("Label5"));
    Label6->setObjectName(QStringLiteral("Label6"));
    Label7->setObjectName(QStringLiteral("Label7"));

    SettingsPanel = makePanel(client, 8, 164, 475, 49);
    SettingsPanel->setObjectName(QStringLiteral("SettingsPanel"));
    Label8 = makeLabel(SettingsPanel, QStringLiteral("Port Speed:"), 8, 18);
    Label8->setObjectName(QStringLiteral("Label8"));
    // Both boxes open their lists on the item the text names: confirming
    // the list without moving keeps what the box showed.
    ComboBox1 = new TextMatchingComboBox(SettingsPanel);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // What the user types is what is checked: no completion ("3" must not
    // become "38400"). Without a completer the box also matches its text to
    // the list case-sensitively when it loses the focus.
    ComboBox1->setCompleter(nullptr);
    ComboBox1->addItems({QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                         QStringLiteral("115200")});
    ComboBox1->setGeometry(68, 14, 125, ComboBox1->sizeHint().height());
    connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { ComboBox1Change(); });
    Label9 = makeLabel(SettingsPanel, QStringLiteral("Flash File:"), 200, 18);
    Label9->setObjectName(QStringLiteral("Label9"));
    ComboBox2 = new TextMatchingComboBox(SettingsPanel);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    // No completion, and no case-blind matching of the text to the list when
    // the box loses the focus or opens its list (which turned "fw.hex" into
    // "FW.HEX"): on Linux those are two files.
    ComboBox2->setCompleter(nullptr);
    ComboBox2->setGeometry(252, 14, 125, ComboBox2->sizeHint().height());
    // Every edit and every pick changes the text; a pick from the list (also
    // of the item already current) names that file's own bytes.
    connect(ComboBox2, &QComboBox::editTextChanged, this, [this] { ComboBox2Change(); });
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, [this](int index) { ComboBox2Pick(index); });
    connect(ComboBox2, &QComboBox::activated, this, [this](int index) { ComboBox2Pick(index); });
    Button3 = makeButton(SettingsPanel, QStringLiteral("&Browse"), 388, 12);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setEnabled(false);
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });

    LogPanel = makePanel(client, 8, 220, 475, 161);
    LogPanel->setObjectName(QStringLiteral("LogPanel"));
    Label10 = makeLabel(LogPanel, QStringLiteral("System events:"), 184, 14, kBlue);
    Label10->setObjectName(QStringLiteral("Label10"));
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSize(10);
    Label10->setFont(bold);
    Label10->adjustSize();
    Memo1 = new QPlainTextEdit(LogPanel);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 44, 457, 105);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    Button4 = makeButton(client, QStringLiteral("&Start Over"), 119, 392);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setEnabled(false);
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    Button2 = makeButton(client, QStringLiteral("&FLASH!"), 208, 392);
    Button2->setObjectName(QStringLiteral("Button2"));
    QFont flashFont = font();
    flashFont.setBold(true);
    Button2->setFont(flashFont);
    Button2->setEnabled(false);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    Button1 = makeButton(client, QStringLiteral("&Quit"), 297, 392);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Tab order: Quit, the port boxes, the log, the settings, FLASH!, Start Over.
    QWidget *order[] = {Button1, CheckBox[1], CheckBox[2], CheckBox[3], CheckBox[4], Memo1,
                        ComboBox1, ComboBox2, Button3, Button2, Button4};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    Button1->setFocus();
}

// --- showing the panel ----------------------------------------------------

void TForm1::appendLogLine(const QString &line)
{
    if (Memo1->document()->isEmpty())
        Memo1->setPlainText(line);
    else
        Memo1->appendPlainText(line);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TForm1::showPort(int port)
{
    if (port < 1 || port > 4)
        return;
    Edit[port]->setText(panel_.row(port));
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
    Edit[port]->setToolTip(tip);
    CheckBox[port]->setEnabled(panel_.isSelectable(port));
}

void TForm1::showSpeedText(const QString &text)
{
    if (ComboBox1->currentText() == text)
        return;
    Mirroring m(mirroring_);
    ComboBox1->setEditText(text);
}

void TForm1::showFileText(const QString &text)
{
    // The list shows the file the text names, when it is listed.
    const QByteArray name = panel_.fileName();
    const int listed = ComboBox2->findData(name);
    Mirroring m(mirroring_);
    if (listed >= 0 && ComboBox2->itemText(listed) == text && listed != ComboBox2->currentIndex())
        ComboBox2->setCurrentIndex(listed);
    if (ComboBox2->currentText() != text)
        ComboBox2->setEditText(text);
}

void TForm1::showFileList()
{
    // Refilling the list must not change the text, nor what stands behind it.
    Mirroring m(mirroring_);
    const QString text = ComboBox2->currentText();
    ComboBox2->clear();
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
    auto *model = qobject_cast<QStandardItemModel *>(ComboBox2->model());
    Q_ASSERT(model != nullptr);
    if (!rows.isEmpty())
        model->invisibleRootItem()->appendRows(rows);
    ComboBox2->setEditText(text);
}

QWidget *TForm1::widgetFor(Action action) const
{
    switch (action) {
    case Action::Quit: return Button1;
    case Action::Flash: return Button2;
    case Action::Browse: return Button3;
    case Action::StartOver: return Button4;
    case Action::EditSpeed: return ComboBox1;
    case Action::EditFile: return ComboBox2;
    }
    return nullptr;
}

void TForm1::showAction(Action action, bool enabled)
{
    widgetFor(action)->setEnabled(enabled);
}

void TForm1::showError(const QString &message)
{
    // Once the user has asked to close, a box would only hold the program
    // open: the error goes with the window.
    if (!closing_)
        errorBox_.show(this, applicationTitle(), message);
}

bool TForm1::sendAnyway(const QString &problems)
{
    // A window on its way out sends nothing it was not told to.
    if (closing_)
        return false;
    return questionBox_.ask(this, applicationTitle(), problems);
}

// --- handlers -------------------------------------------------------------

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    controller_.start();
}

void TForm1::closeModalDialogs()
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

void TForm1::closeEvent(QCloseEvent *event)
{
    closing_ = true;
    closeModalDialogs();
    // A wait of the modem dialogue may run below us: it is asked to end, the
    // tick unwinds, and the controller says when the close can go ahead.
    if (!controller_.requestClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Quit is the window's cancel button: Esc presses it while it is
    // enabled. Handled here, as a key that no control took, and not as a
    // window shortcut, which would also fire while a combo box's list, the
    // menu or a box has the key and wants Esc for itself.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (Button1->isEnabled())
            Button1->click();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TForm1::Button1Click() { close(); }
void TForm1::File1Click() { close(); }

void TForm1::About1Click()
{
    controller_.guarded([this] {
        TAboutBox box(this);
        box.exec();
    });
}

void TForm1::Button2Click() { controller_.flash(); }
void TForm1::Button4Click() { controller_.startOver(); }

void TForm1::Button3Click()
{
    const QString chosen = picker_.pickFile(this, OpenDialogSettings{}, lastBrowsed_);
    if (chosen.isEmpty())
        return; // a cancel changes nothing
    lastBrowsed_ = chosen;
    controller_.browsedTo(chosen);
}

void TForm1::CheckBoxClick(int port)
{
    if (!mirroring_)
        controller_.selectPort(port, CheckBox[port]->isChecked());
}

void TForm1::ComboBox1Change()
{
    if (!mirroring_)
        controller_.editSpeed(ComboBox1->currentText());
}

void TForm1::ComboBox2Change()
{
    if (mirroring_)
        return;
    // Text typed to exactly a listed name (case and all) makes that item
    // current, so the list, when opened, shows the file the text names.
    const QString text = ComboBox2->currentText();
    const int listed = ComboBox2->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (listed >= 0 && listed != ComboBox2->currentIndex()) {
        Mirroring m(mirroring_);
        ComboBox2->setCurrentIndex(listed);
    }
    controller_.editFile(text);
}

void TForm1::ComboBox2Pick(int index)
{
    if (!mirroring_ && index >= 0)
        controller_.pickFile(ComboBox2->itemData(index).toByteArray());
}

} // namespace vf
