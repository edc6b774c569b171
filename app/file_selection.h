#pragma once
// Browse: choosing the firmware file with the file-open dialog.
#include "sequencer_view.h"

class QWidget;

namespace vf {

// Opens the dialog. On a confirmed file the file box gets the bare name and
// the file's folder becomes the current directory, so the flash run sends
// that very file and the next Start Over lists that folder. Returns true when
// a file was confirmed; a cancel changes nothing.
bool browseForFlashFile(QWidget *parent, SequencerView &view);

// The name part of a path: what follows its last '/'.
QString namePart(const QString &path);

} // namespace vf
