#pragma once
// The firmware check off the caller's thread: a 2 GB file takes seconds to
// read, and the window (or the terminal's signals) must be heard meanwhile.
// The caller's event loop runs while a worker thread checks, as in every
// other wait of the program; the wait counts in `waits`, so a close asked
// for meanwhile stops the check and unwinds it. The program's clock is not
// used: the check takes no time of it.
#include "modem/wait_context.h"
#include "upload/firmware_check.h"

#include <functional>
#include <memory>
#include <string>

namespace vf {

// openCheckedFirmware(path, options) on a worker thread. `progress`, when
// given, is called on this thread every 200 ms of real time while the check
// runs (never for a check that ends sooner) with the bytes read so far.
// Null when the waits were asked to end before the check was done (the
// check is stopped, the file closed).
std::shared_ptr<CheckedFirmware> checkInBackground(const std::string &path, FirmwareCheckOptions options,
                                                   WaitContext &waits,
                                                   const std::function<void(uint64_t)> &progress = {});

} // namespace vf
