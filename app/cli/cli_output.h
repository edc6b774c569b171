#pragma once
// Where the terminal face writes: the event lines and the progress on
// standard output, errors on standard error; or, with --json, one JSON
// object per line on standard output for everything (errors also on
// standard error). On a terminal the progress is one line that rewrites
// itself; any other line first ends it. Every line of text shows the control
// characters of what it names escaped (visible_text.h); JSON escapes them
// itself.
#include "app/control/exit_codes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <ostream>
#include <string>

namespace vf::cli {

struct CliIo {
    std::ostream &out;
    std::ostream &err;
    // The descriptor behind `out`, -1 when there is none: when it is a
    // terminal the progress line rewrites itself in place.
    int outFd = -1;
};

// Characters a line may take on the terminal behind `fd` (80 when it cannot
// tell).
int terminalColumns(int fd);

// Text the system gave as bytes (file names, arguments) in the locale's
// encoding.
inline QString localText(const std::string &bytes) { return QString::fromLocal8Bit(bytes.c_str()); }
// The same as JSON: null when there is none.
inline QJsonValue textOrNull(const std::string &bytes) { return bytes.empty() ? QJsonValue() : QJsonValue(localText(bytes)); }

class CliOutput {
public:
    CliOutput(const CliIo &io, bool json);

    bool json() const { return json_; }
    bool onTerminal() const { return terminal_; }
    // Characters a line may take on the terminal without wrapping.
    int columns() const { return columns_; }
    // Asks the terminal for its width again (it was resized).
    void measureColumns();

    // A line of the event log.
    void eventLine(const QString &line);
    // An error that escaped a handler: its message, "." included.
    void error(const QString &message);
    // The program's own words about the run (why a port could not be
    // opened, an interruption): standard error, and an "error" object with
    // --json.
    void notice(const std::string &text);
    // A line of text on standard output (never with --json).
    void textLine(const std::string &line);
    // One object on standard output (only with --json).
    void object(const QJsonObject &object);

    // The terminal's progress line: shows `line` in place of the last one.
    void progress(const std::string &line);
    // Ends the progress line, leaving it as it stands.
    void endProgress();

    // Standard output refused something written to it (a full disk, a
    // reader gone): what the run said did not all arrive. `outputError` is
    // the system's errno of the first refusal (0 when it did not tell).
    bool outputFailed() const { return outputFailed_ || !out_; }
    int outputError() const { return outputError_; }

private:
    void write(std::ostream &stream, const std::string &text);

    std::ostream &out_;
    std::ostream &err_;
    int outFd_;
    bool json_;
    bool terminal_;
    int columns_;
    size_t progressWidth_ = 0; // characters of the progress line now shown; 0: none
    bool outputFailed_ = false;
    int outputError_ = 0;
};

// Says on standard error that standard output could not take everything
// the run wrote (with the system's reason when `systemError` names one) and what
// the run came to, which the reader of that output did not get. Returns the
// exit status for it: RunError, whatever the run came to.
ExitCode reportLostOutput(std::ostream &err, int systemError, ExitCode runCode);

// The status of a command that only prints (--help, --ports, --history),
// once what it printed is flushed: Success, or RunError, said on standard
// error, when standard output could not take it (a full disk, a closed
// pipe), as the user would be left with nothing.
ExitCode printedStatus(const CliIo &io);

} // namespace vf::cli
