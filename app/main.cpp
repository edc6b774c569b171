// Start-up: composes the program. Without arguments it is the window: the
// serial driver, the clock and the controller that runs discovery and the
// flash are made here and handed to the window, which only shows them. With
// arguments it is the terminal face on the same controller, which needs no
// display.
#include "app/cli/terminal_run.h"
#include "app/control/app_title.h"
#include "app/control/close_signals.h"
#include "app/control/flash_controller.h"
#include "app/window/app_icon.h"
#include "app/window/file_dialog.h"
#include "app/window/flash1.h"
#include "platform/clock.h"
#include "platform/posix_tty_driver.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int runWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(vf::applicationTitle());
    QApplication::setWindowIcon(QIcon(vf::applicationPixmap(64)));

    vf::SteadyClock clock;
    vf::FlashController controller(std::make_unique<vf::PosixTtyDriver>(), clock);
    vf::DialogFilePicker picker;
    vf::CloseSignals closeSignals;
    int signal = 0; // the first signal that closed the window
    {
        vf::TForm1 form(controller, picker);
        QObject::connect(&closeSignals, &vf::CloseSignals::requested, &form, [&form, &signal](int s) {
            if (signal == 0)
                signal = s;
            form.close();
        });
        form.show();
        app.exec();
    }
    // The window is gone; the controller goes next, and with it the line
    // (closed, its records written). A close a signal asked for ends with
    // the status a shell expects of a program that signal ended, after the
    // clean-up.
    return signal != 0 ? 128 + signal : 0;
}

int runTerminal(int argc, char **argv)
{
    // The arguments as bytes, before Qt sees them: a file name need not be
    // valid text.
    const std::vector<std::string> args(argv + 1, argv + argc);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(vf::applicationTitle());
    // A reader that goes away (`| head`) must not end a flash half way,
    // with the modem left in its boot loader: writes just fail.
    ::signal(SIGPIPE, SIG_IGN);
    vf::SteadyClock clock;
    const vf::cli::CliIo io{std::cout, std::cerr, STDOUT_FILENO};
    return vf::cli::runTerminal(args, io, clock, std::make_unique<vf::PosixTtyDriver>());
}

} // namespace

int main(int argc, char **argv)
{
    return argc > 1 ? runTerminal(argc, argv) : runWindow(argc, argv);
}
