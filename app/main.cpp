// Start-up: the application title, the main window, the event loop.
#include "app_icon.h"
#include "app_title.h"
#include "flash1.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT (kill, Ctrl+C, a session that ends) are a request to
// close the window, the same as the user's: a handler may do almost nothing,
// so it only writes a byte that the event loop picks up.
int g_signalPipe[2] = {-1, -1};

void onCloseSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool installCloseSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(vf::applicationTitle());
    QApplication::setWindowIcon(QIcon(vf::applicationPixmap(64)));
    const bool signalsCaught = installCloseSignals();
    {
        vf::TForm1 form;
        std::unique_ptr<QSocketNotifier> closeRequests;
        if (signalsCaught) {
            closeRequests = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(closeRequests.get(), &QSocketNotifier::activated, &form, [&form] {
                char bytes[16];
                while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
                }
                form.close();
            });
        }
        form.show();
        app.exec();
    }
    // The window is gone and with it the line (closed, records written).
    return 0;
}
