#include "process_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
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

int installCloseSignalHandlers()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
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
    return g_pipe[0];
}

int takeCloseSignals(int pipe)
{
    char bytes[16];
    int last = SIGTERM;
    for (ssize_t n; (n = ::read(pipe, bytes, sizeof bytes)) > 0;)
        last = bytes[n - 1];
    return last;
}

void removeCloseSignalHandlers()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void superviseByParent()
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

void enterFolderOrEnd(int folder)
{
    if (::fchdir(folder) != 0)
        ::_exit(127);
}

void signalProcess(long long pid, int signal)
{
    ::kill(static_cast<pid_t>(pid), signal);
}

} // namespace vf
