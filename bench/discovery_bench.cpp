// CPU of a discovery of four silent ports in the real window. The four
// simulated modems (they read everything and never answer) run here; the
// utility runs in vf-bench-discovery-window, a process of its own, in a
// scratch folder. Prints "key=value" lines under "discovery.".
//
//   vf-bench-discovery
#include "bench/lib/args.h"
#include "bench/lib/child_run.h"
#include "bench/lib/figures.h"
#include "bench/lib/guarded_main.h"
#include "support/sim_ports.h"

#include <cstdlib>

using namespace vf;
using namespace vf::bench;

namespace {

int run()
{
    test::ScopedTempCwd cwd;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::SimPorts ports;
    for (int n : comNumbers())
        ports.add(n, test::behaviourOf(sim::Kind::Silent));

    const ChildResult child = runChild({siblingProgram("vf-bench-discovery-window")});
    const Args &v = child.values;
    for (const auto &[k, value] : v.all())
        put("discovery." + k, value);
    if (v.real("discovery_wall_s") > 0)
        put("discovery.cpu_pct", 100.0 * v.real("discovery_cpu_s") / v.real("discovery_wall_s"), 3);
    if (v.real("idle_wall_s") > 0)
        put("discovery.idle_cpu_pct", 100.0 * v.real("idle_cpu_s") / v.real("idle_wall_s"), 3);
    if (v.real("resting_wall_s") > 0)
        put("discovery.resting_cpu_pct", 100.0 * v.real("resting_cpu_s") / v.real("resting_wall_s"), 3);
    put("discovery.exit_status", std::to_string(child.status));
    return child.status == 0 ? 0 : 1;
}

} // namespace

int main()
{
    return guardedMain("vf-bench-discovery", [] { return run(); });
}
