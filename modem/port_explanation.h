#pragma once
// Plain words about a port: why it could not be opened and what usually
// fixes it, and whose else a port the technician named is (the machine's
// console, another program's). The window shows them in the row's tooltip,
// the terminal on standard error; each says what to do in its own terms.
#include "platform/com_driver.h"
#include "platform/port_finder.h"

#include <QString>

#include <string>

namespace vf {

// Who reads the words: the window has Start Over; in the terminal the
// command is run again.
enum class ExplanationFor { Window, Terminal };

// Plain words for why a port could not be opened, with the usual fix.
QString explainOpenFailure(const std::string &device, const OpenResult &failure,
                           ExplanationFor reader = ExplanationFor::Window);
// What a COM port the technician pinned to a device (VINTRELLE_COMn) is
// besides a port of ours: the kernel's console, or a port another program
// holds open. Empty when it is nobody else's.
QString explainPortClaim(const FoundPort &port);
// The command that gives the user access to `device` ("sudo usermod -aG
// dialout $USER"): empty when joining its group would not help (root's
// group, no group access) or the device cannot be looked at.
QString permissionCommand(const std::string &device);
// The other program that holds `device` open ("picocom (pid 4242)"); empty
// when none can be found.
QString programHoldingPort(const std::string &device);
// Where to read about ModemManager, which probes new serial ports with AT
// commands of its own: appended to what names it as a port's holder.
QString modemManagerAdvice();

} // namespace vf
