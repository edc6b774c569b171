#pragma once
// What the sequencer needs of the main window: its controls, its timer, and
// the start of an upload. The window implements it; the sequencer's
// decisions stay free of widgets.
#include "modem/modem_ui.h"

#include <QByteArray>
#include <QString>

namespace vf {

enum class Ctl {
    Button1, // Quit
    Button2, // FLASH!
    Button3, // Browse
    Button4, // Start Over
    ComboBox1, // port speed
    ComboBox2, // flash file
    CheckBox1, CheckBox2, CheckBox3, CheckBox4,
};

inline Ctl checkBoxCtl(int n) { return static_cast<Ctl>(static_cast<int>(Ctl::CheckBox1) + n - 1); }

class SequencerView : public ModemUi {
public:
    virtual void setControlEnabled(Ctl control, bool enabled) = 0;
    virtual bool isBoxChecked(int port) const = 0;
    // Changes box n; when its state changes its click handler runs.
    virtual void setBoxChecked(int port, bool checked) = 0;
    virtual void clearLog() = 0;
    // The file box's text as shown, and the file name it stands for: the
    // name's own bytes when the text is that of a listed or browsed file
    // (which need not be valid text), else the local 8-bit form of the text.
    virtual QString fileText() const = 0;
    virtual QByteArray fileName() const = 0;
    virtual void setFileText(const QString &text) = 0;
    // Shows a file's name in the file box, keeping its bytes behind the text.
    virtual void setFileName(const QByteArray &name) = 0;
    virtual void clearFileList() = 0;
    // Adds a file name (its bytes) to the file box's list, which stays in
    // alphabetical order.
    virtual void addFileToList(const QByteArray &name) = 0;
    virtual QString speedText() const = 0;
    virtual void setSpeedText(const QString &text) = 0;
    // Starting a running timer changes nothing; stop then start restarts it.
    virtual void startTimer() = 0;
    virtual void stopTimer() = 0;
    // The work of the upload state: the transfer of the file box's file.
    virtual void StartUpload() = 0;
};

} // namespace vf
