/*
 * Turns signals into bytes on pipes, so that ordinary code can wait on the read end and do the
 * work outside the handler. Install calls share one pipe per kind and count their users; the last
 * remove call restores default handling but leaves the pipe open for a later install. The
 * remaining functions adjust or signal processes.
 */
#include "process_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vf {

namespace {

int g_pipe[2] = {-1, -1};
int g_closeUsers = 0; // installations not yet removed

int g_resizePipe[2] = {-1, -1};
int g_resizeUsers = 0;

void onCloseSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    // The pipe does not block: when it is full the byte is dropped, and those already queued still
    // wake the reader.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void onResizeSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_resizePipe[1], &byte, 1);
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
    ++g_closeUsers;
    return g_pipe[0];
}

int takeCloseSignals(int pipe)
{
    char bytes[16];
    int last = 0;
    // Empties the pipe and keeps the newest signal: SIGINT followed by SIGTERM returns SIGTERM,
    // and an empty pipe returns 0.
    for (ssize_t n; (n = ::read(pipe, bytes, sizeof bytes)) > 0;)
        last = bytes[n - 1];
    return last;
}

void removeCloseSignalHandlers()
{
    if (g_closeUsers > 0 && --g_closeUsers > 0)
        return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

int installResizeSignalHandler()
{
    if (g_resizePipe[0] < 0 && ::pipe2(g_resizePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = onResizeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
    ++g_resizeUsers;
    return g_resizePipe[0];
}

bool takeResizeSignals(int pipe)
{
    char bytes[16];
    bool any = false;
    for (ssize_t n; (n = ::read(pipe, bytes, sizeof bytes)) > 0;)
        any = true;
    return any;
}

void removeResizeSignalHandler()
{
    if (g_resizeUsers > 0 && --g_resizeUsers > 0)
        return;
    ::signal(SIGWINCH, SIG_DFL);
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

// Its own process group keeps the terminal's Ctrl+C from reaching this process; the kernel sends
// SIGTERM when the parent ends.
void superviseByParent()
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// _exit() skips exit handlers and stdio flushing, which in a forked child would repeat the
// parent's.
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
