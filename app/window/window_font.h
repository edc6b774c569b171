#pragma once
// The dialog font of the windows: MS Sans Serif 8 point (11 pixels). Where it
// is missing, Liberation Sans comes closest in width, so labels fit the
// places the layout gives them; DejaVu Sans is wider and the last resort.
#include <QFont>
#include <QStringList>

namespace vf {

inline QFont windowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

} // namespace vf
