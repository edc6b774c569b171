#pragma once
// The sequencer: one state of RunState per tick of the 200 ms timer, the
// discovery run, the flash run, Start Over and the FLASH! rule.
#include "sequencer_view.h"
#include "modem/record_files_error.h"
#include "modem/serial_line.h"
#include "modem/shared_state.h"

namespace vf {

class Sequencer {
public:
    Sequencer(SharedState &state, SerialLine &line, SequencerView &view);

    SharedState &state() { return state_; }

    // The timer's tick: runs the state RunState names.
    void Timer1Timer();
    // The window's first show: the first log line and the state reset.
    void FormShow();
    // Start Over.
    void Button4Click();
    // FLASH!
    void Button2Click();
    // The check box handlers: box n's checked state has just changed.
    void CheckBoxClick(int port);
    // The file box's text was edited or picked.
    void ComboBox2Change();
    // The upload's two events.
    void ApdProtocol1ProtocolFinish(int16_t errorCode);
    void ApdProtocol1ProtocolError(int16_t errorCode);

    // FLASH! := a box is checked, the file box has text, discovery is done.
    void UpdateFlashButton();

    static const char *const kSpeeds[4];

private:
    void runState();
    void ScanFlashFiles();
    void summary();
    void completion();
    void flashChecks();
    void upload();
    void verdict();
    // The diagnostic files could not be written: says so in the log, once
    // in a run.
    void noteRecordFiles(const RecordFilesError &error);

    SharedState &state_;
    SerialLine &line_;
    SequencerView &view_;
    bool recordFilesNoted_ = false;
};

} // namespace vf
