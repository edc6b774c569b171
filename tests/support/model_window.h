#pragma once
// The program, with or without its window, against modem models on a
// virtual clock: COM1 to COM4 are ModelDriver devices, whose modems answer on
// the program's own clock. A window test drives discovery, the user's input
// and the flash run without a pseudo-terminal or a simulator thread, so the
// machine's load cannot move a time limit or reorder an answer, and the
// program's waits (waitForRest, waitForLastLine) take no wall time beyond
// the work itself.
//
// Modems are attached (driver.attach) before discovery starts: for the
// window when it is shown, for the program at discover().
#include "support/model_driver.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

namespace vf::test {

// The far end of every port and the clock the program and its modems share.
// A base of the rigs below, so that both are made before the program and
// outlive it.
struct ModelFarEnd {
    // Each answer becomes readable this long after the modem gives it, as
    // over a cable and an adapter.
    static constexpr int64_t kAnswerDelayMs = 10;

    ModelFarEnd() { driver.setAnswerDelay(kAnswerDelayMs); }

    VirtualClock clock;
    ModelDriver driver{clock};
};

// The program without a window.
class ModelProgram : public ModelFarEnd, public Program {
public:
    ModelProgram() : Program(clock, driver.borrow()) { controller.setPortMap(ModelDriver::portMap()); }
};

// The program with its window.
class ModelWindow : public ModelFarEnd, public Window {
public:
    ModelWindow() : Window(clock, driver.borrow()) { program.controller.setPortMap(ModelDriver::portMap()); }

    // Shows the window, which starts discovery, and runs it to its rest.
    bool discover()
    {
        form.show();
        return program.waitForRest();
    }
};

} // namespace vf::test
