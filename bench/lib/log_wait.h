#pragma once
// Waiting in a benchmark without waking the process: the harness looks only
// when the program's event log changes (and at the deadline). QTest::qWaitFor
// would wake the process 100 times a second (between its looks it sleeps
// 10 ms with qSleep, outside the event loop), counted as the utility's CPU,
// and hold the program's own timers and notifiers back by up to 10 ms.
#include <functional>

namespace vf {
class ControlPanel;
}

namespace vf::bench {

// Runs the event loop until `done()` holds, looking after every line the
// panel's log gets; false when `timeoutMs` ran out first.
bool waitForLog(ControlPanel &panel, const std::function<bool()> &done, int timeoutMs);

} // namespace vf::bench
