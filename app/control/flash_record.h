#pragma once
// The flash record: one line per flash attempt that touched a modem, from
// every front end, a JSON object on one line (JSON Lines) appended to one
// file, so that "which modem got which firmware, when, where, and did it
// come back" has an answer long after the window closed. One shape for the
// window, the terminal, a rack's runs and a station; what a line holds comes
// from the run's outcome (FlashRunOutcome) and what the front end knew of
// the port and the modem, never from the event log's texts.
#include "exit_codes.h"
#include "flash_run_outcome.h"
#include "json_word.h"
#include "run_result.h"

#include "platform/record_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vf {

class PortMap;

// Which face of the program ran the flash.
enum class FrontEnd { Window, Terminal, Rack, Station };
inline constexpr JsonWord<FrontEnd> kFrontEndWords[] = {
    {FrontEnd::Window, "window"},
    {FrontEnd::Terminal, "terminal"},
    {FrontEnd::Rack, "rack"},
    {FrontEnd::Station, "station"},
};
inline const char *frontEndName(FrontEnd frontEnd) { return jsonWordOf(kFrontEndWords, frontEnd); }
inline std::optional<FrontEnd> frontEndNamed(std::string_view name) { return valueOfJsonWord(kFrontEndWords, name); }

// The words of a verdict and of the restart's reply, in the terminal's
// result and the record alike.
inline constexpr JsonWord<VerdictReply> kVerdictWords[] = {
    {VerdictReply::Successful, "successful"},
    {VerdictReply::NotSuccessful, "not_successful"},
    {VerdictReply::None, "none"},
    {VerdictReply::PortLost, "port_lost"},
};
inline constexpr JsonWord<RestartReply> kRestartWords[] = {
    {RestartReply::StartingModemCode, "starting"},
    {RestartReply::StillInCommandMode, "command_mode"},
    {RestartReply::Corrupt, "corrupt"},
    {RestartReply::NoReply, "none"},
    {RestartReply::PortLost, "port_lost"},
};
inline const char *verdictWord(VerdictReply verdict) { return jsonWordOf(kVerdictWords, verdict); }
inline const char *restartWord(RestartReply restart) { return jsonWordOf(kRestartWords, restart); }

struct FlashRecord {
    QDateTime started; // when the run began (FLASH!, the terminal's start)
    QDateTime ended;
    std::string host;
    std::string user;
    std::string programVersion;
    FrontEnd frontEnd = FrontEnd::Terminal;
    std::string port;    // "COM1", or a rack's name of the port
    std::string device;  // the device opened
    std::string adapter; // its /dev/serial/by-id name; empty: none
    QString identificationBefore; // empty: not known
    QString identificationAfter;  // empty: not checked, or no modem came back
    std::string file;             // absolute
    std::optional<uint64_t> size; // of the bytes sent; none when the file changed during the upload
    std::string sha256;           // of the bytes sent; empty as size
    int32_t speed = 0;
    std::optional<VerdictReply> verdict;
    std::optional<RestartReply> restart;
    cli::RunResult result = cli::RunResult::RunError; // as a rack's summary says it (runResult)
    cli::ExitCode exitCode = cli::ExitCode::Success; // what the terminal returns (or would have returned)
    double seconds = 0;
};

// The names of a line's fields, in the order a line holds them and CSV
// lists them.
constexpr std::array<const char *, 20> kRecordFields = {
    "started", "ended",  "host", "user", "program_version", "front_end", "port", "device", "adapter",
    "identification_before", "identification_after", "file", "size", "sha256", "speed", "verdict", "restart",
    "result", "exit_code", "seconds"};

// A record with what the machine and the run tell: host, user, version, the
// file, its size and SHA-256 (none when the file was changed during the
// upload: the figures would not describe the bytes sent), the speed, the
// verdict and the restart. The front end fills in the rest.
FlashRecord recordOfRun(const FlashRunOutcome &run);

// The port's /dev/serial/by-id name (it carries the adapter's serial
// number): the device's own when it is a by-id link, else that of a link the
// port finder found to the same device; empty when there is none.
std::string adapterOf(const PortMap &ports, const std::string &device);

// The record as one line: a JSON object in the order of kRecordFields,
// ending in '\n'.
QByteArray recordLine(const FlashRecord &record);

// A line read back: its object when it is a flash record (a JSON object
// with "started", "result" and "exit_code"), nothing for anything else (a
// torn line, a line of some other program).
std::optional<QJsonObject> parseRecordLine(QByteArrayView line);

// Appends the record to the file `path` (record_file.h).
files::AppendResult appendRecord(const std::string &path, const FlashRecord &record, unsigned folderMode = 0755);

// What the technician is told when a record could not be written:
// "Could not write the flash record /x/flashes.jsonl: the disk is full."
QString recordFailureText(const std::string &path, const files::AppendResult &failure);

} // namespace vf
