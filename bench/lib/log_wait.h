#pragma once
// Waiting in a benchmark without waking the process: the harness looks only
// when the program's event log changes (and at the deadline). A polling
// timer (QTest::qWaitFor) would wake the process every few milliseconds and
// be counted as the utility's CPU.
#include <functional>

namespace vf {
class ControlPanel;
}

namespace vf::bench {

// Runs the event loop until `done()` holds, looking after every line the
// panel's log gets; false when `timeoutMs` ran out first.
bool waitForLog(ControlPanel &panel, const std::function<bool()> &done, int timeoutMs);

} // namespace vf::bench
