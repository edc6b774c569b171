// Start-up: composes the program. The serial driver, the clock and the
// controller that runs discovery and the flash are made here and handed to
// the window, which only shows them.
#include "app/control/app_title.h"
#include "app/control/close_signals.h"
#include "app/control/flash_controller.h"
#include "app/window/app_icon.h"
#include "app/window/file_dialog.h"
#include "app/window/flash1.h"
#include "platform/clock.h"
#include "platform/posix_tty_driver.h"

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(vf::applicationTitle());
    QApplication::setWindowIcon(QIcon(vf::applicationPixmap(64)));

    vf::SteadyClock clock;
    vf::FlashController controller(std::make_unique<vf::PosixTtyDriver>(), clock);
    vf::DialogFilePicker picker;
    vf::CloseSignals closeSignals;
    {
        vf::TForm1 form(controller, picker);
        QObject::connect(&closeSignals, &vf::CloseSignals::requested, &form, [&form] { form.close(); });
        form.show();
        app.exec();
    }
    // The window is gone; the controller goes next, and with it the line
    // (closed, its records written).
    return 0;
}
