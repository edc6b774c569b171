#pragma once
// What a front end shows of the program and what the user may do in it: the
// port rows (one per COM port) with their selection boxes, the port-speed
// and file texts, the file list, which actions are open, and the event log. A plain model
// with a signal for every change: the sequencer and the modem dialogue change
// it, a front end (the window, the terminal) shows it and hands the user's
// intents to the controller. The modem dialogue reports straight into it.
#include "file_box_name.h"
#include "modem/dialogue_report.h"
#include "platform/com_table.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

namespace vf {

// What the user can do, each open or not.
enum class Action {
    Quit,
    Flash,
    Browse,
    StartOver,
    EditSpeed, // type into or pick from the port-speed box
    EditFile,  // type into or pick from the file box
};
constexpr int kActionCount = 6;

class ControlPanel final : public QObject, public DialogueReport {
    Q_OBJECT
public:
    // Lines the event log holds before an append fails.
    static constexpr int kLogCapacity = 32000;

    explicit ControlPanel(QObject *parent = nullptr);

    // --- the event log
    // Adds a line at the end; throws "Unable to insert a line" when full.
    void appendEvent(const QString &line) override;
    void clearEvents();
    const QStringList &events() const { return events_; }

    // --- the port rows, a row per COM port
    QString row(int port) const { return port_(port).row; }
    void setRow(int port, const QString &text);
    // Plain words about the port beyond its row (why it could not be opened).
    QString explanation(int port) const { return port_(port).explanation; }
    void setExplanation(int port, const QString &text);
    // What the modem found on the port called itself during discovery
    // ("Tarrowline Vintrelle 33.6 Data/Fax V1.07"); empty when none was
    // found or it said nothing after the family's name.
    QString identification(int port) const { return port_(port).identification; }
    void setIdentification(int port, const QString &text);
    // Whether the port is selected for flashing (its box checked). Every
    // change emits selectionChanged, whoever made it.
    bool isSelected(int port) const { return port_(port).selected; }
    void setSelected(int port, bool selected);
    // Whether the user may change the selection (the box enabled).
    bool isSelectable(int port) const { return port_(port).selectable; }
    void setSelectable(int port, bool selectable);
    // The name the event lines give the port in place of "COMn"; empty
    // (the default): "COMn".
    void setPortName(int port, const QString &name);

    // --- the port-speed box
    QString speedText() const { return speedText_; }
    void setSpeedText(const QString &text);

    // --- the file box
    // The text as shown, and the file name (bytes) it stands for: a listed
    // or browsed file's own bytes (which need not be valid text), else the
    // local 8-bit form of the text.
    QString fileText() const { return fileText_; }
    QByteArray fileName() const { return fileBoxName_.nameFor(fileText_); }
    // Text typed by the user (or set by the program as text).
    void setFileText(const QString &text);
    // A file's own name: shown as text, its bytes kept behind the text.
    void setFileName(const QByteArray &name);
    // The names listed, sorted alphabetically (case-blind, equal names in a
    // fixed order).
    const QList<QByteArray> &fileList() const { return fileList_; }
    // Lists these names, in any order: sorted here, one change signal for
    // the whole list (a front end refills its list once, not once a name).
    void setFileList(QList<QByteArray> names);
    void clearFileList();

    // --- what the user may do
    bool isEnabled(Action action) const { return enabled_[static_cast<size_t>(action)]; }
    void setEnabled(Action action, bool enabled);

    // --- DialogueReport
    void setPortRow(int port, const QString &text) override { setRow(port, text); }
    void portIdentified(int port) override { setSelected(port, true); }
    void explainPort(int port, const QString &explanation) override { setExplanation(port, explanation); }
    void identifyPort(int port, const QString &identification) override { setIdentification(port, identification); }
    QString portName(int port) const override;

signals:
    void eventAppended(const QString &line);
    void eventsCleared();
    // Row, explanation or selectability of a port changed.
    void portChanged(int port);
    // After every change of a port's selection.
    void selectionChanged(int port, bool selected);
    void speedTextChanged(const QString &text);
    // After every edit or pick of the file box (text or the name behind it).
    void fileTextChanged(const QString &text);
    void fileListChanged();
    void actionChanged(vf::Action action, bool enabled);

private:
    struct Port {
        QString row;
        QString explanation;
        QString identification;
        QString name; // empty: "COMn"
        bool selected = false;
        bool selectable = false;
    };
    const Port &port_(int port) const;
    Port &port_(int port);

    QStringList events_;
    ComTable<Port> ports_;
    QString speedText_;
    QString fileText_;
    FileBoxName fileBoxName_;
    QList<QByteArray> fileList_;
    std::array<bool, kActionCount> enabled_{};
};

} // namespace vf
