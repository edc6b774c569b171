// Start-up: composes the program. Without arguments it is the window: the
// serial driver, the clock and the controller that runs discovery and the
// flash are made here and handed to the window, which only shows them. With
// arguments it is the terminal face on the same controller, which needs no
// display.
#include "app/cli/terminal_run.h"
#include "app/cli/visible_text.h"
#include "app/control/app_title.h"
#include "app/control/close_signals.h"
#include "app/control/exit_codes.h"
#include "app/control/flash_controller.h"
#include "app/control/flash_record_keeper.h"
#include "app/control/record_place.h"
#include "app/window/app_icon.h"
#include "app/window/file_dialog.h"
#include "app/window/main_window.h"
#include "platform/clock.h"
#include "platform/com_driver_factory.h"
#include "platform/port_finder.h"
#include "platform/process_limits.h"
#include "platform/process_signals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Where the serial ports are looked for: the machine's own folders, or the
// same folders under $VINTRELLE_SERIAL_ROOT (a container's view of the host,
// a test's laid-out folder).
vf::DeviceFolders deviceFolders()
{
    vf::DeviceFolders folders;
    if (const char *root = std::getenv("VINTRELLE_SERIAL_ROOT"); root && *root) {
        // As given: a rack gives its runs, which start in folders of their
        // own, the root from the root of the tree.
        const std::string r = root;
        folders = vf::DeviceFolders{r + "/dev", r + "/dev/serial/by-id", r + "/sys/class/tty"};
    }
    return folders;
}

vf::PortFinder portFinder() { return vf::PortFinder(deviceFolders()); }

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// The window needs a display; Qt's answer to a missing one is an abort.
// Platforms that need none (offscreen, vnc, ...) are taken as asked for.
bool displayMissing()
{
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return false;
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform)
        return true;
    const std::string p = platform;
    return p.rfind("xcb", 0) == 0 || p.rfind("wayland", 0) == 0;
}

int runWindow(int argc, char **argv)
{
    if (displayMissing()) {
        std::cerr << "vintrelle-flash: no display to open the window on (DISPLAY is not set); in a "
                     "terminal, run 'vintrelle-flash --help' to see how to flash without one.\n";
        return vf::cli::exitNumber(vf::cli::ExitCode::BadArguments);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(vf::applicationTitle());
    QApplication::setWindowIcon(QIcon(vf::applicationPixmap(64)));

    vf::SteadyClock clock;
    vf::FlashController controller(vf::makeComDriver(), clock);
    const vf::PortFinder finder = portFinder();
    controller.setPortFinder([finder] { return finder.find(); });
    // Every flash run that touches a modem leaves its line in the record.
    vf::FlashRecordKeeper record(controller, vf::FrontEnd::Window, vf::recordPlace());
    vf::DialogFilePicker picker;
    vf::CloseSignals closeSignals;
    int signal = 0; // the first signal that closed the window
    {
        vf::MainWindow form(controller, picker);
        QObject::connect(&closeSignals, &vf::CloseSignals::requested, &form, [&form, &signal](int s) {
            if (signal == 0)
                signal = s;
            form.closeForSignal();
        });
        form.show();
        app.exec();
    }
    // A flash run the close cut short is on record too; with no window
    // left, a failure to write it is said on standard error.
    if (const QString failure = record.programEnding(signal); !failure.isEmpty())
        std::cerr << "vintrelle-flash: " << failure.toLocal8Bit().constData() << "\n";
    // The window is gone; the controller goes next, and with it the line
    // (closed, its records written). A close a signal asked for ends with
    // the status a shell expects of a program that signal ended, after the
    // clean-up.
    return vf::cli::exitNumber(signal != 0 ? vf::cli::interruptedExitCode(signal) : vf::cli::ExitCode::Success);
}

int runTerminal(int argc, char **argv)
{
    // The arguments as bytes, before Qt sees them: a file name need not be
    // valid text.
    const std::vector<std::string> args(argv + 1, argv + argc);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(vf::applicationTitle());
    vf::ignoreBrokenPipes();
    vf::SteadyClock clock;
    const vf::cli::CliIo io{std::cout, std::cerr, STDOUT_FILENO};
    const vf::PortFinder finder = portFinder();
    return vf::cli::exitNumber(vf::cli::runTerminal(args, io, clock, vf::makeComDriver(),
                                                    [&finder] { return finder.find(); }, finder.folders()));
}

// What no handler could catch ends the program with one line and status 1
// (the run stopped on an unexpected error), its clean-up done on the way
// out, rather than with the runtime's "terminate called" and an abort.
int endedBy(const std::string &what)
{
    std::cerr << "vintrelle-flash: error: " << vf::cli::visibleText(what) << "\n";
    return vf::cli::exitNumber(vf::cli::ExitCode::RunError);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        // A rack holds a few descriptors per port's run.
        vf::raiseOpenFileLimit();
        return argc > 1 ? runTerminal(argc, argv) : runWindow(argc, argv);
    } catch (const std::bad_alloc &) {
        return endedBy("out of memory (is a limit such as 'ulimit -v' set too low?)");
    } catch (const std::system_error &e) {
        // Such as a thread that could not start: too little memory again.
        return endedBy(std::string("the system refused: ") + e.what());
    } catch (const std::exception &e) {
        return endedBy(e.what());
    }
}
