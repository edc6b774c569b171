#pragma once
// What the file box's text stands for on disk. File names are bytes and need
// not be valid text: a name taken from the list or from Browse keeps the
// bytes the directory gave it behind the readable text the box shows; a
// typed name is the local 8-bit form of what was typed. No widget involved.
#include <QByteArray>
#include <QString>

namespace vf {

class FileBoxName {
public:
    // The readable form of a file name: its text in the local 8-bit
    // encoding, with U+FFFD for each byte that is not valid there.
    static QString shown(const QByteArray &name);

    // From now on the text `shown(name)` stands for `name`.
    void remember(const QByteArray &name);
    void remember(const QString &text, const QByteArray &name);

    // The file name the box's `text` stands for.
    QByteArray nameFor(const QString &text) const;

private:
    QString text_;
    QByteArray name_;
    bool held_ = false;
};

} // namespace vf
