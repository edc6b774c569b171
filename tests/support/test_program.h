#pragma once
// The program as main() composes it, for tests: a serial line with its waits
// on a clock of the test's choosing, the controller without a window, and the
// same with its window. Errors that escape a handler are recorded, never
// boxed, so that nothing modal blocks a test. The program's waits run on its
// own clock: on a VirtualClock they move its time, elsewhere they wait in the
// event loop.
#include "app/control/flash_controller.h"
#include "app/window/main_window.h"
#include "modem/serial_line.h"
#include "modem/wait_context.h"
#include "platform/clock.h"
#include "platform/com_driver_factory.h"
#include "platform/posix_tty_driver.h"
#include "support/scripted_file_picker.h"
#include "support/scripted_firmware_question.h"
#include "support/user_input.h"
#include "support/virtual_clock.h"

#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace vf::test {

// The machine's clock, for tests that do not care which clock runs.
inline SteadyClock &wallClock()
{
    static SteadyClock clock;
    return clock;
}

// A serial line as the program composes one: its driver, its waits, a clock.
class LineRig {
public:
    explicit LineRig(Clock &clock = wallClock(),
                     std::unique_ptr<ComDriver> driver = makeComDriver())
        : waits(clock), line(std::move(driver), waits)
    {
    }
    WaitContext waits;
    SerialLine line;
};

// The controller alone: discovery and the flash run without a window.
class Program {
public:
    explicit Program(Clock &clock = wallClock(),
                     std::unique_ptr<ComDriver> driver = makeComDriver())
        : controller(std::move(driver), clock), virtualClock_(dynamic_cast<VirtualClock *>(&clock))
    {
        controller.setFirmwareQuestion(&firmwareQuestion);
        QObject::connect(&controller, &FlashController::errorRaised,
                         [this](const QString &message) { errors << message; });
    }

    // Asked when the file to be sent fails its check. The tests' firmware is
    // as a rule random bytes, no Intel HEX: it goes out as before the check,
    // unless a test answers otherwise.
    ScriptedFirmwareQuestion firmwareQuestion;
    FlashController controller;
    // Messages of the errors that escaped a handler, in order.
    QStringList errors;

    ControlPanel &panel() { return controller.panel(); }
    Sequencer &sequencer() { return controller.sequencer(); }
    RunState runState() { return controller.sequencer().runState(); }
    const QStringList &log() { return controller.panel().events(); }
    SerialLine &line() { return controller.line(); }
    AsciiTransfer &transfer() { return controller.transfer(); }
    DiscoveryState &discovery() { return controller.discovery(); }

    // The sequence rests: modems found (Idle) or done (Completion), with its
    // timer stopped.
    bool resting()
    {
        const RunState s = runState();
        return (s == RunState::Idle || s == RunState::Completion) && !sequencer().stepTimer().isActive();
    }
    // Until `done` holds, at most `timeoutMs` of the program's clock. A
    // virtual clock's time moves only while it is run, so it is run here:
    // every timer of the program fires at its moment, in no time.
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        if (virtualClock_ != nullptr)
            return virtualClock_->runUntil(done, timeoutMs);
        return QTest::qWaitFor(done, timeoutMs);
    }
    bool waitForRest(int timeoutMs = 30000)
    {
        return waitFor([this] { return resting(); }, timeoutMs);
    }
    // Waits until the log ends with `line` and the sequence rests.
    bool waitForLastLine(const QString &line, int timeoutMs = 30000)
    {
        return waitFor([&] { return !log().isEmpty() && log().last() == line && resting(); }, timeoutMs);
    }
    // Discovery from the start, to its rest.
    bool discover(int timeoutMs = 30000)
    {
        controller.start();
        return waitForRest(timeoutMs);
    }

    // After the completion state: Start Over, Quit and both boxes can be
    // used; Browse and FLASH! cannot.
    bool controlsAsAfterCompletion()
    {
        const ControlPanel &p = panel();
        return p.isEnabled(Action::StartOver) && p.isEnabled(Action::Quit) && p.isEnabled(Action::EditSpeed)
            && p.isEnabled(Action::EditFile) && !p.isEnabled(Action::Browse) && !p.isEnabled(Action::Flash);
    }

private:
    VirtualClock *virtualClock_; // the program's clock when it is a virtual one
};

// The program with its window; the window's stop boxes are recorded.
class Window {
public:
    explicit Window(Clock &clock = wallClock(),
                    std::unique_ptr<ComDriver> driver = makeComDriver())
        : program(clock, std::move(driver)), form(program.controller, picker), boxes(form.errorBox())
    {
        questions.emplace(form.firmwareQuestionBox(), true);
    }

    Program program;
    ScriptedFilePicker picker;
    MainWindow form;
    ErrorBox::Recording boxes;
    // The question box of a file that fails its check, answered "Send
    // anyway" (the tests' random firmware is no Intel HEX); reset it to meet
    // the real box.
    std::optional<FirmwareQuestionBox::Script> questions;

    template <class W>
    W *find(const char *name) { return control<W>(form, name); }
    // The texts of the event log as the window shows them.
    QStringList shownLog();
};

} // namespace vf::test
