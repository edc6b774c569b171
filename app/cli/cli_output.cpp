/*
 * Writes lines, errors, progress and JSON objects to the output and error streams, flushing after
 * each so that a reader sees them at once. The mode is fixed at construction: JSON objects, plain
 * lines, or plain lines with a progress line that rewrites itself on a terminal. A stored progress
 * width above zero means such a line is open, and other text ends it first. The first failure of
 * standard output is remembered, and two free functions turn lost output into an exit status.
 */
#include "cli_output.h"

#include "visible_text.h"

#include "platform/files.h"

#include <QJsonDocument>

#include <algorithm>
#include <cerrno>

#include <sys/ioctl.h>
#include <unistd.h>

namespace vf::cli {

namespace {

constexpr int kDefaultColumns = 80;

} // namespace

int terminalColumns(int fd)
{
    struct winsize size {};
    // A terminal may report a width of 0 when it does not know it; that counts as a failed query.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

// JSON output never counts as a terminal, which keeps progress() silent. `terminal_` has to be
// declared before `columns_`, which reads it.
CliOutput::CliOutput(const CliIo &io, bool json)
    : out_(io.out), err_(io.err), outFd_(io.outFd), json_(json), terminal_(!json && io.outFd >= 0 && ::isatty(io.outFd) == 1),
      columns_(terminal_ ? terminalColumns(io.outFd) : kDefaultColumns)
{
}

void CliOutput::measureColumns()
{
    if (terminal_)
        columns_ = terminalColumns(outFd_);
}

void CliOutput::write(std::ostream &stream, const std::string &text)
{
    // Every line at once: a pipe's reader (a log, a script collecting four
    // runs) sees it when it happens, not when a buffer fills.
    errno = 0;
    stream << text;
    stream.flush();
    // Only the first failure is kept, since later writes to a failed stream would replace its
    // cause.
    if (&stream == &out_ && !stream && !outputFailed_) {
        outputFailed_ = true;
        outputError_ = errno;
    }
}

// The run's own status survives only in the message; the result is RunError even after a
// successful flash.
ExitCode reportLostOutput(std::ostream &err, int systemError, ExitCode runCode)
{
    err << "vintrelle-flash: error: cannot write to standard output"
        << (systemError != 0 ? ": " + files::errorText(systemError) : std::string()) << "; what was written there is incomplete. "
        << "The run itself came to: " << describeExitCode(runCode) << " (exit code " << exitNumber(runCode) << ")\n";
    err.flush();
    return ExitCode::RunError;
}

ExitCode printedStatus(const CliIo &io)
{
    io.out.flush();
    if (io.out)
        return ExitCode::Success;
    io.err << "vintrelle-flash: cannot write to standard output\n";
    io.err.flush();
    return ExitCode::RunError;
}

void CliOutput::eventLine(const QString &line)
{
    if (json_) {
        object(QJsonObject{{"event", "log"}, {"line", line}});
        return;
    }
    endProgress();
    write(out_, visibleText(line.toLocal8Bit().toStdString()) + "\n");
}

void CliOutput::error(const QString &message)
{
    notice("error: " + message.toLocal8Bit().toStdString());
}

void CliOutput::notice(const std::string &text)
{
    // With JSON the message goes out twice, as an object on standard output and as text on the
    // error stream.
    if (json_)
        object(QJsonObject{{"event", "error"}, {"message", QString::fromLocal8Bit(text.c_str())}});
    else
        endProgress();
    write(err_, "vintrelle-flash: " + visibleText(text) + "\n");
}

void CliOutput::textLine(const std::string &line)
{
    if (json_)
        return;
    endProgress();
    write(out_, visibleText(line) + "\n");
}

void CliOutput::object(const QJsonObject &object)
{
    if (!json_)
        return;
    write(out_, QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n");
}

void CliOutput::progress(const std::string &line)
{
    if (!terminal_)
        return;
    // Never as wide as the terminal: a wrapped line cannot be rewritten.
    std::string shown = visibleText(line).substr(0, static_cast<size_t>(std::max(columns_ - 1, 1)));
    // Taken before padding: 24 characters after a line of 30 get 6 blanks, yet 24 is stored.
    const size_t width = shown.size();
    // Blanks over what the last line had beyond this one.
    if (width < progressWidth_)
        shown.append(progressWidth_ - width, ' ');
    write(out_, "\r" + shown);
    // At least 1, so that an empty line still counts as open.
    progressWidth_ = std::max<size_t>(width, 1);
}

void CliOutput::endProgress()
{
    if (progressWidth_ == 0)
        return;
    progressWidth_ = 0;
    write(out_, "\n");
}

} // namespace vf::cli
