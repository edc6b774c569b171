#include "flash1.h"

#include "about1.h"
#include "app_title.h"
#include "window_font.h"
#include "file_selection.h"
#include "tooltip_text.h"
#include "modem/event_wait.h"
#include "platform/errors.h"
#include "platform/error_box.h"
#include "upload/ascii_transfer.h"
#include "upload/protocol_status.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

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

} // namespace

TForm1::TForm1(std::unique_ptr<ComDriver> driver, TickSource &ticks, QWidget *parent)
    : QMainWindow(parent), line_(std::make_unique<SerialLine>(std::move(driver), ticks))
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

    // The line records its first open period into APD.TRC and APD.LOG.
    line_->recorder().setTracing(tlOn, false);
    line_->recorder().setLogging(tlOn, false);

    sequencer_ = std::make_unique<Sequencer>(state_, *line_, *this);
    buildControls();
    for (int n = 1; n <= 4; ++n)
        explainPort(n, QString()); // every row names its device from the start

    // The transfer and its status window, linked both ways; the transfer's
    // two events drive the flash run on.
    protocol_ = new AsciiTransfer(this, &ticks);
    protocol_->setObjectName(QStringLiteral("ApdProtocol1"));
    protocol_->setComPort(line_.get());
    protocol_->setProtocolType(ptAscii);
    protocol_->setBlockCheckMethod(bcmNone);
    protocol_->setOverhead(20);
    status_ = new TApdProtocolStatus(this);
    status_->setObjectName(QStringLiteral("ApdProtocolStatus1"));
    status_->setProtocol(protocol_);
    protocol_->setStatusDisplay(status_);
    connect(protocol_, &AsciiTransfer::ProtocolFinish, this,
            [this](qint16 code) { guarded([this, code] { sequencer_->ApdProtocol1ProtocolFinish(code); }); });
    connect(protocol_, &AsciiTransfer::ProtocolError, this,
            [this](qint16 code) { guarded([this, code] { sequencer_->ApdProtocol1ProtocolError(code); }); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(kTimerInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    // The user cannot resize the window: its size is the menu bar and the
    // client area, and follows them should the font change.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(257, 140);
}

TForm1::~TForm1()
{
    Timer1->stop();
    // The transfer goes before the line it watches: closing the line may
    // still report on its queues.
    status_->setProtocol(nullptr);
    protocol_->setStatusDisplay(nullptr);
    delete protocol_;
    protocol_ = nullptr;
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
        // toggled fires after every change, also by the program and while
        // the box is disabled: the port selection rule must see them all.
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
    ComboBox1 = new QComboBox(SettingsPanel);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // What the user types is what is checked: no completion ("3" must not
    // become "38400"). Without a completer the box also matches its text to
    // the list case-sensitively when it loses the focus.
    ComboBox1->setCompleter(nullptr);
    ComboBox1->addItems({QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                         QStringLiteral("115200")});
    ComboBox1->setGeometry(68, 14, 125, ComboBox1->sizeHint().height());
    ComboBox1->setEditText(QStringLiteral("115200"));
    Label9 = makeLabel(SettingsPanel, QStringLiteral("Flash File:"), 200, 18);
    Label9->setObjectName(QStringLiteral("Label9"));
    ComboBox2 = new QComboBox(SettingsPanel);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    // No completion, and no case-blind matching of the text to the list when
    // the box loses the focus or opens its list (which turned "fw.hex" into
    // "FW.HEX"): on Linux those are two files.
    ComboBox2->setCompleter(nullptr);
    ComboBox2->setGeometry(252, 14, 125, ComboBox2->sizeHint().height());
    ComboBox2->setEditText(QString());
    // A pick from the list (also of the item already current) puts that
    // file's own bytes behind the text.
    auto rememberPick = [this](int index) {
        if (index >= 0)
            fileBoxName_.remember(ComboBox2->itemText(index), ComboBox2->itemData(index).toByteArray());
    };
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, rememberPick);
    connect(ComboBox2, &QComboBox::activated, this, rememberPick);
    // Text typed to exactly a listed name (case and all) makes that item
    // current, so the list, when opened, shows the file the text names.
    // Equal text means no change of the text or of the cursor.
    connect(ComboBox2, &QComboBox::editTextChanged, this, [this](const QString &text) {
        const int listed = ComboBox2->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (listed >= 0 && listed != ComboBox2->currentIndex())
            ComboBox2->setCurrentIndex(listed);
    });
    // Every edit and every pick changes the text.
    connect(ComboBox2, &QComboBox::editTextChanged, this, [this] { ComboBox2Change(); });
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

bool TForm1::guarded(const std::function<void()> &handler)
{
    QString message;
    try {
        handler();
        return true;
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("Insufficient memory.");
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what()) + QLatin1Char('.');
    }
    // Once the user has asked to close, a box would only hold the program
    // open: the error goes with the window.
    if (!closing_)
        ErrorBox::show(this, applicationTitle(), message);
    return false;
}

QStringList TForm1::eventLog() const
{
    QStringList lines;
    for (QTextBlock b = Memo1->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    if (lines.size() == 1 && lines.front().isEmpty())
        lines.clear();
    return lines;
}

// --- handlers -------------------------------------------------------------

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    guarded([this] { sequencer_->FormShow(); });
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
    if (activeWaits() > 0) {
        // A wait of the modem dialogue runs below us: ask it to end, let the
        // tick unwind, and close once it has.
        requestQuit();
        closePending_ = true;
        event->ignore();
        return;
    }
    Timer1->stop();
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
    guarded([this] {
        TAboutBox box(this);
        box.exec();
    });
}

void TForm1::Button2Click() { guarded([this] { sequencer_->Button2Click(); }); }
void TForm1::Button4Click() { guarded([this] { sequencer_->Button4Click(); }); }
void TForm1::ComboBox2Change() { guarded([this] { sequencer_->ComboBox2Change(); }); }
void TForm1::CheckBoxClick(int port) { guarded([this, port] { sequencer_->CheckBoxClick(port); }); }

void TForm1::Button3Click()
{
    guarded([this] {
        if (browseForFlashFile(this, *this))
            sequencer_->UpdateFlashButton();
    });
}

void TForm1::Timer1Timer()
{
    const bool done = guarded([this] { sequencer_->Timer1Timer(); });
    // A completion that fails before it has stopped the timer (the log
    // refusing its line) would repeat every 200 ms, each time with a new
    // error box nested inside the last one: the run stands still in its
    // state instead, as after any other failed tick, and Exit remains.
    if (!done && state_.RunState == rs::Completion)
        Timer1->stop();
    if (closePending_ && activeWaits() == 0) {
        closePending_ = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

// --- SequencerView --------------------------------------------------------

void TForm1::AppendEvent(const QString &line)
{
    if (Memo1->blockCount() >= kLogCapacity)
        throw VfError("Unable to insert a line");
    if (Memo1->document()->isEmpty())
        Memo1->setPlainText(line);
    else
        Memo1->appendPlainText(line);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TForm1::setPortRow(int port, const QString &text)
{
    if (port >= 1 && port <= 4)
        Edit[port]->setText(text);
}

void TForm1::checkPortBox(int port)
{
    if (port >= 1 && port <= 4)
        CheckBox[port]->setChecked(true);
}

void TForm1::explainPort(int port, const QString &explanation)
{
    if (port < 1 || port > 4)
        return;
    const QString device = QString::fromLocal8Bit(devicePathForPort(static_cast<unsigned>(port)).c_str());
    QString tip = QStringLiteral("COM%1 is %2").arg(port).arg(device);
    if (!explanation.isEmpty())
        tip += QStringLiteral("\n") + explanation;
    Edit[port]->setToolTip(tip);
}

void TForm1::handBack(uint16_t nextState)
{
    state_.RunState = nextState;
    startTimer();
}

QWidget *TForm1::control(Ctl c) const
{
    switch (c) {
    case Ctl::Button1: return Button1;
    case Ctl::Button2: return Button2;
    case Ctl::Button3: return Button3;
    case Ctl::Button4: return Button4;
    case Ctl::ComboBox1: return ComboBox1;
    case Ctl::ComboBox2: return ComboBox2;
    case Ctl::CheckBox1: return CheckBox[1];
    case Ctl::CheckBox2: return CheckBox[2];
    case Ctl::CheckBox3: return CheckBox[3];
    case Ctl::CheckBox4: return CheckBox[4];
    }
    return nullptr;
}

void TForm1::setControlEnabled(Ctl c, bool enabled) { control(c)->setEnabled(enabled); }
bool TForm1::isBoxChecked(int port) const { return CheckBox[port]->isChecked(); }
void TForm1::setBoxChecked(int port, bool checked) { CheckBox[port]->setChecked(checked); }
void TForm1::clearLog() { Memo1->clear(); }
QString TForm1::fileText() const { return ComboBox2->currentText(); }
QByteArray TForm1::fileName() const { return fileBoxName_.nameFor(ComboBox2->currentText()); }
void TForm1::setFileText(const QString &text) { ComboBox2->setEditText(text); }

void TForm1::setFileName(const QByteArray &name)
{
    fileBoxName_.remember(name);
    const int listed = ComboBox2->findData(name);
    if (listed >= 0)
        ComboBox2->setCurrentIndex(listed);
    ComboBox2->setEditText(FileBoxName::shown(name));
}

void TForm1::clearFileList()
{
    // Emptying the list must not empty the text: the text is reset on its own.
    const QString text = ComboBox2->currentText();
    const QSignalBlocker block(ComboBox2);
    ComboBox2->clear();
    ComboBox2->setEditText(text);
}

void TForm1::addFileToList(const QByteArray &name)
{
    // Keep the list sorted (case-insensitively, as the names are DOS names;
    // names equal but for case in a fixed order); the combo box's own
    // sorting only applies to text the user enters.
    const QString shown = FileBoxName::shown(name);
    auto before = [](const QString &a, const QString &b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    };
    int lo = 0, hi = ComboBox2->count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (!before(shown, ComboBox2->itemText(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    // Inserting into an empty list makes the new item current, which would
    // replace the text: the text and what stands behind it are kept.
    const QString text = ComboBox2->currentText();
    const QSignalBlocker block(ComboBox2);
    ComboBox2->insertItem(lo, shown, name);
    ComboBox2->setEditText(text);
}

QString TForm1::speedText() const { return ComboBox1->currentText(); }
void TForm1::setSpeedText(const QString &text) { ComboBox1->setEditText(text); }

void TForm1::startTimer()
{
    if (!Timer1->isActive())
        Timer1->start();
}

void TForm1::stopTimer() { Timer1->stop(); }

void TForm1::StartUpload()
{
    protocol_->setProtocolType(ptAscii);
    const std::string name = fileName().toStdString();
    protocol_->setFileName(name);
    protocol_->setFileMask(name);
    protocol_->StartSending();
}

} // namespace vf
