#pragma once
// Where the flash record (flash_record.h) is kept: one file per account and
// machine by default, or a file the user names (a station's shared folder),
// or none.
#include "flash_record.h"

#include <optional>
#include <string>

namespace vf {

struct RecordPlace {
    std::string path;           // absolute; empty: no record is kept
    unsigned folderMode = 0755; // for folders made on the way to it

    bool none() const { return path.empty(); }
};

// The variable that names the record file for every front end, the window
// included.
constexpr const char *kRecordVariable = "VINTRELLE_RECORD";
// Set by a program that runs the terminal flash for a front end of its own
// (a rack's supervisor for each port's run, a station): the front end the
// record names ("rack", "station") and its name of the port. Not for users.
constexpr const char *kRecordFrontEndVariable = "VINTRELLE_RECORD_FRONT_END";
constexpr const char *kRecordPortVariable = "VINTRELLE_RECORD_PORT";

// `chosen` (--record FILE) when given, none with `none` (--no-record), else
// $VINTRELLE_RECORD when set, else
// $XDG_STATE_HOME/vintrelle-flash/flashes.jsonl ($XDG_STATE_HOME when it is
// an absolute path), else ~/.local/state/vintrelle-flash/flashes.jsonl. A
// relative name is taken from the current folder now. Folders made under the
// state folder are private (0700), as the XDG base directory rules ask.
RecordPlace recordPlace(const std::optional<std::string> &chosen = std::nullopt, bool none = false);

// The front end a terminal run's record names: the one
// $VINTRELLE_RECORD_FRONT_END names when a program running this one set it,
// else `own`; and that program's name of the port ($VINTRELLE_RECORD_PORT),
// empty when it gave none.
FrontEnd recordedFrontEnd(FrontEnd own);
std::string recordedPortName();

} // namespace vf
