/*
 * Holds the state a front end displays and announces changes to it through Qt signals. Setters
 * store the new value before emitting, so a slot that reads the panel back sees the current state.
 * Most of them return silently when the value is unchanged, which ends the echo when a widget
 * writes back what it was just told; the file box and the lists signal on each call instead. Port
 * setters ignore numbers that are not COM ports.
 */
#include "control_panel.h"

#include "platform/errors.h"

#include <algorithm>
#include <vector>

namespace vf {

namespace {

bool validPort(int port) { return isComPort(port); }

// Alphabetical, ignoring case as the names are DOS names; names equal but
// for case in a fixed order.
bool listedBefore(const QString &a, const QString &b)
{
    // "a.bin" and "A.BIN" fold to equal, so the case-sensitive comparison decides and puts "A.BIN"
    // first.
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

ControlPanel::ControlPanel(QObject *parent) : QObject(parent), speedText_(QString::number(kDefaultPortSpeed))
{
    // At start-up only Quit and the two boxes can be used.
    setEnabled(Action::Quit, true);
    setEnabled(Action::EditSpeed, true);
    setEnabled(Action::EditFile, true);
}

const ControlPanel::Port &ControlPanel::port_(int port) const
{
    // A number that is no COM port reads slot 0 instead of running outside the table.
    return ports_[validPort(port) ? static_cast<size_t>(port) : 0];
}

ControlPanel::Port &ControlPanel::port_(int port)
{
    return ports_[validPort(port) ? static_cast<size_t>(port) : 0];
}

void ControlPanel::setPortName(int port, const QString &name)
{
    // Emits nothing, so text already shown keeps the old name.
    if (validPort(port))
        ports_[port].name = name;
}

QString ControlPanel::portName(int port) const
{
    const QString &name = port_(port).name;
    // The qualified call reaches the base class's default; unqualified, it would call this
    // override again.
    return name.isEmpty() ? DialogueReport::portName(port) : name;
}

void ControlPanel::appendEvent(const QString &line)
{
    // With 32000 lines held, the next append throws before anything is stored or signalled;
    // clearEvents makes room again.
    if (events_.size() >= kLogCapacity)
        throw VfError("Unable to insert a line");
    events_.append(line);
    emit eventAppended(line);
}

void ControlPanel::clearEvents()
{
    events_.clear();
    emit eventsCleared();
}

void ControlPanel::setRow(int port, const QString &text)
{
    if (!validPort(port) || ports_[port].row == text)
        return;
    ports_[port].row = text;
    emit portChanged(port);
}

void ControlPanel::setExplanation(int port, const QString &text)
{
    if (!validPort(port) || ports_[port].explanation == text)
        return;
    ports_[port].explanation = text;
    emit portChanged(port);
}

void ControlPanel::setIdentification(int port, const QString &text)
{
    if (!validPort(port) || ports_[port].identification == text)
        return;
    ports_[port].identification = text;
    emit portChanged(port);
}

void ControlPanel::setSelected(int port, bool selected)
{
    if (!validPort(port) || ports_[port].selected == selected)
        return;
    ports_[port].selected = selected;
    emit selectionChanged(port, selected);
}

void ControlPanel::setSelectable(int port, bool selectable)
{
    if (!validPort(port) || ports_[port].selectable == selectable)
        return;
    ports_[port].selectable = selectable;
    emit portChanged(port);
}

void ControlPanel::setSpeedText(const QString &text)
{
    if (speedText_ == text)
        return;
    speedText_ = text;
    emit speedTextChanged(text);
}

void ControlPanel::setFileText(const QString &text)
{
    // The remembered name stays behind the text only while the text is the
    // one shown for it; typed text stands for itself.
    fileText_ = text;
    emit fileTextChanged(text);
}

void ControlPanel::setFileName(const QByteArray &name)
{
    // Remembered before the signal, so a slot that calls fileName() already gets these bytes.
    fileBoxName_.remember(name);
    fileText_ = FileBoxName::shown(name);
    emit fileTextChanged(fileText_);
}

void ControlPanel::setFileList(QList<QByteArray> names)
{
    // Each name's shown form once, not once a comparison.
    struct Listed {
        QString shown;
        QByteArray name;
    };
    std::vector<Listed> listed;
    listed.reserve(static_cast<size_t>(names.size()));
    // Braces evaluate left to right, so the shown form is built before the name is moved away.
    for (QByteArray &name : names)
        listed.push_back({FileBoxName::shown(name), std::move(name)});
    // Different bytes may share one shown form; the stable sort keeps those in the order given.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Listed &a, const Listed &b) { return listedBefore(a.shown, b.shown); });
    fileList_.clear();
    fileList_.reserve(static_cast<qsizetype>(listed.size()));
    for (Listed &l : listed)
        fileList_.append(std::move(l.name));
    emit fileListChanged();
}

void ControlPanel::clearFileList()
{
    fileList_.clear();
    emit fileListChanged();
}

void ControlPanel::setEnabled(Action action, bool enabled)
{
    // The action's value is the index, so kActionCount must grow with the enum.
    bool &slot = enabled_[static_cast<size_t>(action)];
    if (slot == enabled)
        return;
    slot = enabled;
    emit actionChanged(action, enabled);
}

} // namespace vf
