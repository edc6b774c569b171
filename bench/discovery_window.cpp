// The utility's side of the discovery benchmark: the real window finds four
// silent ports, from the first probe to rest. The window's first paint
// (fonts found and loaded, every control drawn) belongs to the launch and is
// measured on its own. Then, as references, the same window resting for as
// long, and the process idling in its event loop without a window. Run by
// vf-bench-discovery, which holds the modems; prints "key=value" lines.
#include "bench/lib/figures.h"
#include "bench/lib/guarded_main.h"
#include "bench/lib/log_wait.h"
#include "support/test_program.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

using namespace vf;
using namespace vf::bench;

namespace {

// Runs the event loop for `seconds` with nothing else to do; returns its CPU
// time.
double idleFor(double seconds, double &wall)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    const double cpu0 = cpuSeconds();
    const double t0 = monoSeconds();
    loop.exec();
    wall = monoSeconds() - t0;
    return cpuSeconds() - cpu0;
}

int run()
{
    double wall = 0, cpu = 0;
    {
        // The program as main() composes it, its error boxes recorded.
        test::Window w;
        const double cpuShow = cpuSeconds();
        w.form.show();
        QCoreApplication::processEvents(); // the first paint; the first probe is 200 ms away
        put("first_paint_cpu_ms", 1000.0 * (cpuSeconds() - cpuShow), 1);
        const double cpu0 = cpuSeconds();
        const double t0 = monoSeconds();
        const long sleeps0 = wakeups();
        if (!waitForLog(w.program.panel(), [&] { return w.program.resting(); }, 60000)) {
            put("error", std::string("discovery did not rest"));
            return 1;
        }
        wall = monoSeconds() - t0;
        cpu = cpuSeconds() - cpu0;
        put("wakeups", std::to_string(wakeups() - sleeps0));
        put("run_state", std::to_string(static_cast<int>(w.program.runState())));

        double restingWall = 0;
        const double restingCpu = idleFor(wall, restingWall);
        put("resting_wall_s", restingWall);
        put("resting_cpu_s", restingCpu, 4);
    }
    put("discovery_wall_s", wall);
    put("discovery_cpu_s", cpu, 4);

    double idleWall = 0;
    const double idleCpu = idleFor(wall, idleWall);
    put("idle_wall_s", idleWall);
    put("idle_cpu_s", idleCpu, 4);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return guardedMain("vf-bench-discovery-window", [] { return run(); });
}
