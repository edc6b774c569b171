#pragma once
// The program's signals.
//
// A request to end the program by signal: SIGTERM,
// SIGINT and SIGHUP (kill, Ctrl+C, a terminal window closed or a session
// that ends). A signal handler may do almost nothing, so it only writes a
// byte (the signal's number) into a pipe; whoever watches the pipe's read
// end (app/control/close_signals.h, with the event loop) takes them.
namespace vf {

// Installs the handlers; returns the pipe's read end (non-blocking), or -1
// when no pipe could be made and nothing was installed. Once per process;
// a second call installs again and returns the same pipe.
int installCloseSignalHandlers();

// Reads what the handlers wrote; returns the number of the last signal that
// came, 0 when there was nothing to read (another reader of the pipe took
// it first).
int takeCloseSignals(int pipe);

// Back to the default: a signal after this ends the process as usual.
// Handlers installed more than once (a run inside another's, as tests
// compose them) go with the last removal.
void removeCloseSignalHandlers();

// A terminal that changed its size (SIGWINCH): the handler writes a byte
// into a pipe of its own. Returns the pipe's read end (non-blocking), or -1
// when none could be made; installed once per process, shared by callers.
int installResizeSignalHandler();
// Reads what the handler wrote; true when a resize came since.
bool takeResizeSignals(int pipe);
// Back to the default (SIGWINCH ignored) with the last removal.
void removeResizeSignalHandler();

// In a child process about to start a program (before exec): a process
// group of its own, so that a Ctrl-C on the terminal reaches its parent
// alone, which passes it on; and SIGTERM should the parent die first.
void superviseByParent();

// In a child process about to start a program (before exec): makes the
// open folder `folder` its current one. A child that cannot enter it ends
// at once (status 127) rather than run in its parent's folder.
void enterFolderOrEnd(int folder);

// Sends `signal` to process `pid`.
void signalProcess(long long pid, int signal);

// A reader that goes away (`| head`) must not end the program (a flash half
// way, the modem left in its boot loader): writes to it just fail.
void ignoreBrokenPipes();

} // namespace vf
