#include "close_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vf {

namespace {

int g_pipe[2] = {-1, -1};

void onCloseSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

CloseSignals::CloseSignals(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The terminal window closed or the SSH session dropped: left to its
    // default, SIGHUP would end the program with no clean-up at all (the
    // modem not restarted, the port's settings not put back).
    ::sigaction(SIGHUP, &action, nullptr);
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        int last = SIGTERM;
        for (ssize_t n; (n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0;)
            last = bytes[n - 1];
        emit requested(last);
    });
}

CloseSignals::~CloseSignals()
{
    // Back to the default: a signal after this object is gone ends the
    // process as usual.
    if (notifier_ != nullptr) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
    }
}

} // namespace vf
