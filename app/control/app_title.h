#pragma once
// The application's title: the task's name and the caption of error boxes.
// The main window has a caption of its own.
#include <QString>

namespace vf {
inline QString applicationTitle() { return QStringLiteral("Tarrowline Vintrelle Flash Utility"); }
inline QString mainWindowCaption() { return QStringLiteral("Tarrowline Vintrelle Flash Utility (16-bit)"); }
} // namespace vf
