// A rack of simulated modems flashed by one `vintrelle-flash --all`, against
// one single-port run of the same file in the same run: the real program
// (the supervisor and its run per port) against simulated modems that read
// their ptys like UARTs at the line's speed, found through by-id links
// under a root of their own ($VINTRELLE_SERIAL_ROOT).
// Prints "key=value" lines (rack_<figure>):
//   size, speed, count     the firmware's bytes, bit/s, modems in the rack
//   alone_s                the single run, start of the process to its exit
//   rack_s                 the --all command, start to exit
//   ratio                  rack_s / alone_s (the goal: <= 1.05)
//   alone_line_pct         line use of the single run at its modem
//   rack_line_pct_min      the lowest line use among the rack's modems
//   byte_exact             1 when every modem received exactly the file
//   alone_exit, rack_exit  the exit statuses; rack_results the ports' own
//   alone_upload_cpu_pct   CPU of the single run while its file went out,
//                          % of one core (from /proc/PID/schedstat)
//   rack_upload_cpu_pct_per_modem  CPU of the whole command (supervisor and
//                          every port's run) while every modem's file went
//                          out, % of one core, divided by the modems
//   cpu_ratio              the two above (the goal: <= 1.1)
//   alone_cpu_s, rack_cpu_s  whole-run CPU (getrusage of the waited-for
//                          process tree), the rack's per modem
//   rack_peak_rss_kib      the largest sum of resident memory over the
//                          supervisor and its runs, sampled every 100 ms
//   rack_peak_pss_kib      the same for the proportional set (shared
//                          libraries counted once over all processes)
//   rack_supervisor_hwm_kib  the supervisor's own peak (VmHWM)
//   alone_hwm_kib          the single run's peak
//
//   vf-rack-flash-bench [--size BYTES] [--speed BPS] [--count N]
//   (defaults: 262144, 115200, 16)
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "bench/lib/flash_scratch.h"
#include "bench/lib/line_use.h"
#include "bench/lib/program_start.h"
#include "sim/sim_modem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vf::bench::readText;
using vf::bench::startInFolder;

using Modems = std::vector<std::unique_ptr<vf::sim::SimModem>>;

// `pid` and every process below it.
std::vector<pid_t> tree(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    if (DIR *d = ::opendir("/proc")) {
        while (dirent *e = ::readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
                all.emplace_back(pid, static_cast<pid_t>(parent));
        }
        ::closedir(d);
    }
    std::vector<pid_t> found{root};
    for (size_t k = 0; k < found.size(); ++k) {
        for (const auto &[pid, parent] : all) {
            if (parent == found[k])
                found.push_back(pid);
        }
    }
    return found;
}

// Nanoseconds on a CPU of the process tree below `root`, as far as it runs now.
double cpuSecondsOf(pid_t root)
{
    double ns = 0;
    for (const pid_t pid : tree(root)) {
        const std::string s = readText("/proc/" + std::to_string(pid) + "/schedstat");
        ns += std::atof(s.c_str());
    }
    return ns / 1e9;
}

long kibField(const std::string &text, const char *field)
{
    const auto at = text.find(field);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(field));
}

struct Memory {
    long rss = 0;
    long pss = 0;
};

Memory memoryOf(pid_t root)
{
    Memory m;
    for (const pid_t pid : tree(root)) {
        const std::string base = "/proc/" + std::to_string(pid);
        m.rss += kibField(readText(base + "/status"), "VmRSS:");
        m.pss += kibField(readText(base + "/smaps_rollup"), "Pss:");
    }
    return m;
}

struct Run {
    double seconds = 0;
    int exit = -1;
    double cpuSeconds = 0;       // whole run, the tree
    double uploadCpuPct = 0;     // while every modem's file went out
    long hwmKiB = 0;             // the process itself
    Memory peak;                 // the tree, sampled
};

// Runs the program against `modems` until it ends; the CPU while every
// modem's file goes out is taken from the moment each has its first byte to
// the moment the first has all of them.
Run runOnce(const std::string &program, const std::vector<std::string> &args, const std::string &folder,
            const std::vector<std::string> &env, const Modems &modems, size_t size)
{
    Run r;
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const double t0 = vf::bench::monoSeconds();
    const pid_t pid = startInFolder(program, args, folder, env);
    double cpuAt = -1, wallAt = 0;
    bool measured = false;
    int memTick = 0;
    for (;;) {
        int status = 0;
        rusage own{};
        const pid_t done = ::wait4(pid, &status, WNOHANG, &own);
        if (done == pid) {
            r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.hwmKiB = own.ru_maxrss;
            break;
        }
        const bool allStarted = std::all_of(modems.begin(), modems.end(), [](const auto &m) { return !m->firmware().empty(); });
        const bool oneDone = std::any_of(modems.begin(), modems.end(), [size](const auto &m) { return m->firmware().size() >= size; });
        if (cpuAt < 0 && allStarted && !oneDone) {
            cpuAt = cpuSecondsOf(pid);
            wallAt = vf::bench::monoSeconds();
        } else if (cpuAt >= 0 && !measured && oneDone) {
            r.uploadCpuPct = 100.0 * (cpuSecondsOf(pid) - cpuAt) / (vf::bench::monoSeconds() - wallAt);
            measured = true;
        }
        if (++memTick % 2 == 0) {
            const Memory m = memoryOf(pid);
            r.peak.rss = std::max(r.peak.rss, m.rss);
            r.peak.pss = std::max(r.peak.pss, m.pss);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.seconds = vf::bench::monoSeconds() - t0;
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto secs = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    r.cpuSeconds = secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const vf::bench::Args args(argc, argv);
    const long size = args.number("size", 262144);
    const long speed = args.number("speed", 115200);
    const int count = static_cast<int>(std::clamp(args.number("count", 16), 1L, 64L));
    const std::string program = VF_FLASH_PROGRAM;

    const auto scratch = vf::bench::makeFlashScratch("vf-rack", static_cast<uint64_t>(size));
    if (!scratch)
        return 1;
    const std::string &root = scratch->root;
    const std::string &firmware = scratch->firmware;
    const std::string speedText = std::to_string(speed);

    vf::sim::Behaviour b;
    b.lineSpeed = static_cast<int>(speed);
    b.expectedFirmware = firmware; // the verdict as soon as the last byte is in

    // The single run first, on a modem of its own.
    Modems alone;
    alone.push_back(std::make_unique<vf::sim::SimModem>(b));
    ::mkdir((root + "/alone").c_str(), 0755);
    const Run one = runOnce(program, {"--device", alone[0]->slavePath(), "--speed", speedText, "--file", "../fw.hex", "--json"},
                            root + "/alone", {"VINTRELLE_SERIAL_ROOT=" + root + "/nothing"}, alone, firmware.size());

    // The rack: every modem behind a by-id link, as udev names adapters.
    Modems rack;
    const std::string byId = root + "/serial-root/dev/serial/by-id";
    std::filesystem::create_directories(byId);
    for (int n = 1; n <= count; ++n) {
        rack.push_back(std::make_unique<vf::sim::SimModem>(b));
        char name[96];
        std::snprintf(name, sizeof name, "%s/usb-Tarrowline_Bench_Rack_R%02d-if00-port0", byId.c_str(), n);
        std::filesystem::create_symlink(rack.back()->slavePath(), name);
    }
    ::mkdir((root + "/rack").c_str(), 0755);
    std::filesystem::copy_file(root + "/fw.hex", root + "/rack/fw.hex");
    const Run all = runOnce(program, {"--all", "--speed", speedText, "--file", "fw.hex", "--json"}, root + "/rack",
                            {"VINTRELLE_SERIAL_ROOT=" + root + "/serial-root"}, rack, firmware.size());

    bool exact = alone[0]->firmware() == firmware;
    double minLine = 1e9;
    for (const auto &m : rack) {
        exact = exact && m->firmware() == firmware;
        minLine = std::min(minLine, vf::bench::lineUsePercent(m->firmwareArrivals(), speed));
    }
    // The ports' own statuses, from the rack's JSON.
    std::string results;
    {
        std::istringstream lines(readText(root + "/rack/out.json"));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"event\":\"result\"") == std::string::npos)
                continue;
            const auto at = line.find("\"exit_code\":");
            if (at != std::string::npos)
                results += (results.empty() ? "" : ",") + std::to_string(std::atoi(line.c_str() + at + 12));
        }
    }
    const double perModem = all.uploadCpuPct / count;
    std::printf("rack_size=%ld\nrack_speed=%ld\nrack_count=%d\n", size, speed, count);
    std::printf("rack_alone_s=%.3f\nrack_rack_s=%.3f\nrack_ratio=%.4f\n", one.seconds, all.seconds, all.seconds / one.seconds);
    std::printf("rack_alone_line_pct=%.2f\nrack_rack_line_pct_min=%.2f\n",
                vf::bench::lineUsePercent(alone[0]->firmwareArrivals(), speed), minLine);
    std::printf("rack_byte_exact=%d\nrack_alone_exit=%d\nrack_rack_exit=%d\nrack_results=%s\n", exact ? 1 : 0, one.exit,
                all.exit, results.c_str());
    std::printf("rack_alone_upload_cpu_pct=%.3f\nrack_rack_upload_cpu_pct=%.3f\nrack_upload_cpu_pct_per_modem=%.3f\n"
                "rack_cpu_ratio=%.3f\n",
                one.uploadCpuPct, all.uploadCpuPct, perModem, one.uploadCpuPct > 0 ? perModem / one.uploadCpuPct : 0);
    std::printf("rack_alone_cpu_s=%.3f\nrack_rack_cpu_s=%.3f\nrack_rack_cpu_s_per_modem=%.3f\n", one.cpuSeconds,
                all.cpuSeconds, all.cpuSeconds / count);
    std::printf("rack_peak_rss_kib=%ld\nrack_peak_pss_kib=%ld\nrack_supervisor_hwm_kib=%ld\nrack_alone_hwm_kib=%ld\n"
                "rack_alone_peak_pss_kib=%ld\n",
                all.peak.rss, all.peak.pss, all.hwmKiB, one.hwmKiB, one.peak.pss);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return exact && one.exit == 0 && all.exit == 0 ? 0 : 1;
}
