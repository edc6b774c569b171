// The file scan of a large folder in the real window: how long from the
// scan's log line until the file box lists every file, and the longest the
// event loop stood still meanwhile (a heartbeat timer's largest gap, from
// the window's show to the rest of discovery). No modem: every port is
// missing, so discovery is the scan and four failed opens. Prints
// "key=value" lines under "filescan.".
//
//   vf-bench-file-scan [--files 20000]
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "bench/lib/guarded_main.h"
#include "bench/lib/log_wait.h"
#include "support/sim_ports.h"
#include "support/test_program.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace vf;
using namespace vf::bench;

namespace {

// `count` empty files "fw-00000.hex" ... in the current folder; the last one
// gets a newer stamp than the rest. Returns its name.
std::string writeFiles(long count)
{
    std::string newest;
    for (long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "fw-%05ld.hex", i);
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            throw std::runtime_error(std::string("cannot write ") + name);
        ::close(fd);
        newest = name;
    }
    const timespec older[2] = {{1600000000, 0}, {1600000000, 0}};
    for (long i = 0; i + 1 < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "fw-%05ld.hex", i);
        ::utimensat(AT_FDCWD, name, older, 0);
    }
    return newest;
}

int run(const Args &args)
{
    const long files = args.number("files", 20000);
    test::ScopedTempCwd cwd;
    const std::string newest = writeFiles(files);
    test::SimPorts ports; // every port missing

    test::Window w;
    double scanStart = 0, listed = 0;
    QObject::connect(&w.program.panel(), &ControlPanel::eventAppended, [&](const QString &line) {
        if (line == QLatin1String("Reading HEX files in current directory..."))
            scanStart = monoSeconds();
    });
    // Connected after the window's own handler: runs once the box is filled.
    QObject::connect(&w.program.panel(), &ControlPanel::fileListChanged, [&] { listed = monoSeconds(); });

    double last = 0, longestGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double now = monoSeconds();
        if (last > 0)
            longestGap = std::max(longestGap, now - last);
        last = now;
    });
    heartbeat.start();
    const double cpu0 = cpuSeconds();
    w.form.show();
    if (!waitForLog(w.program.panel(), [&] { return w.program.resting(); }, 600000)) {
        put("error", std::string("discovery did not rest"));
        return 1;
    }
    const double cpu = cpuSeconds() - cpu0;
    heartbeat.stop();

    auto *box = w.find<QComboBox>("fileBox");
    put("filescan.files", std::to_string(files));
    put("filescan.listed", std::to_string(box->count()));
    put("filescan.preselected_newest", box->currentText() == QString::fromStdString(newest) ? "1" : "0");
    put("filescan.listed_ms", 1000.0 * (listed - scanStart), 1);
    put("filescan.longest_stall_ms", 1000.0 * longestGap, 1);
    put("filescan.discovery_cpu_s", cpu, 3);
    return box->count() == files ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Args args(argc, argv);
    return guardedMain("vf-bench-file-scan", [&] { return run(args); });
}
