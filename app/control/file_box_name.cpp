#include "file_box_name.h"

namespace vf {

QString FileBoxName::shown(const QByteArray &name)
{
    return QString::fromLocal8Bit(name);
}

void FileBoxName::remember(const QByteArray &name)
{
    remember(shown(name), name);
}

void FileBoxName::remember(const QString &text, const QByteArray &name)
{
    text_ = text;
    name_ = name;
    held_ = true;
}

QByteArray FileBoxName::nameFor(const QString &text) const
{
    // Once the text differs from what was shown for the remembered name, the
    // user has typed: the typed text is the name.
    if (held_ && text == text_)
        return name_;
    return text.toLocal8Bit();
}

} // namespace vf
