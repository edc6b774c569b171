#pragma once
// What a failed firmware check says to the user, the same in the window's
// question box and on the terminal: the file, its first problem and the
// line it is on, then how many more problems the file holds.
//   "fw.hex, line 1207: checksum is 3A, the record's bytes give 3B.
//    2 further problems."
#include "upload/intel_hex_check.h"

#include <QString>

namespace vf {

// `file` as the user knows it (the name that was sent or would be).
// A problem of the file as a whole (line 0: it could not be read) follows
// the name without a line.
QString firmwareProblemText(const QString &file, const FirmwareCheckResult &check);

// The event log's line when such a file is not sent (the question answered
// Cancel, or no one to ask): why, as the question said it, in one line.
//   "Nothing sent: fw.hex, line 1207: checksum is 3A, the record's bytes give 3B."
QString firmwareNotSentLine(const QString &file, const FirmwareCheckResult &check);

} // namespace vf
