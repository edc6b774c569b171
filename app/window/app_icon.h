#pragma once
// The utility's own picture: a modem with a flash, drawn in code so the
// About box, the window icon and the desktop icon all share it.
#include <QPixmap>

namespace vf {
QPixmap applicationPixmap(int size);
} // namespace vf
