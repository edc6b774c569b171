// The flashing station (`vintrelle-flash --watch`) against the simulator's
// rack plugged in while it runs: modems plugged in one a second behind by-id
// links as udev makes them, under a root of their own
// ($VINTRELLE_SERIAL_ROOT), each flashed by the station's run for its port;
// against one single-port run of the same file in the same run. Then the
// station waiting with nothing plugged in.
// Prints "key=value" lines (station_<figure>):
//   size, speed, count, interval_s  the firmware's bytes, bit/s, modems, seconds between plug-ins
//   alone_s                  the single run, start of the process to its exit
//   link_to_command_median_ms, link_to_command_max_ms
//                            from a modem's link appearing to the first command
//                            it received (the goal: at most 1 s)
//   session_s                from the first plug-in to the last run's result
//   schedule_s               what the schedule allows: the last plug-in's time
//                            plus one run (count-1) * interval + alone_s
//   session_ratio            session_s / schedule_s
//   line_pct_min             the lowest line use among the station's modems
//   byte_exact               1 when every modem received exactly the file
//   alone_exit, station_exit, results  the exit statuses and the runs' own
//   idle_s, idle_cpu_pct     CPU of the station waiting with nothing plugged
//                            in, % of one core over idle_s (the goal: <= 0.05 %)
//   idle_wakeups             times it was woken meanwhile (voluntary switches)
//
//   vf-station-bench [--size BYTES] [--speed BPS] [--count N] [--interval-ms MS] [--idle-s S]
//   (defaults: 262144, 115200, 16, 1000, 60)
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "bench/lib/flash_scratch.h"
#include "bench/lib/line_use.h"
#include "bench/lib/program_start.h"
#include "sim/sim_modem.h"
#include "sim/sim_rack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vf::bench::readText;
using vf::bench::startInFolder;

int exitOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return exitOf(status);
}

// The process's CPU time so far, from /proc/PID/schedstat.
double cpuSecondsOf(pid_t pid)
{
    return std::atof(readText("/proc/" + std::to_string(pid) + "/schedstat").c_str()) / 1e9;
}

long voluntarySwitchesOf(pid_t pid)
{
    const std::string status = readText("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 24);
}

// The exit statuses of the runs' result objects, in the order they came.
std::vector<int> resultsIn(const std::string &json)
{
    std::vector<int> codes;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"event\":\"result\"") == std::string::npos)
            continue;
        const auto at = line.find("\"exit_code\":");
        if (at != std::string::npos)
            codes.push_back(std::atoi(line.c_str() + at + 12));
    }
    return codes;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const vf::bench::Args args(argc, argv);
    const long size = args.number("size", 262144);
    const long speed = args.number("speed", 115200);
    const int count = static_cast<int>(std::clamp(args.number("count", 16), 1L, 64L));
    const long intervalMs = args.number("interval-ms", 1000);
    const long idleS = args.number("idle-s", 60);
    const std::string program = VF_FLASH_PROGRAM;

    const auto scratch = vf::bench::makeFlashScratch("vf-station", static_cast<uint64_t>(size));
    if (!scratch)
        return 1;
    const std::string &root = scratch->root;
    const std::string &firmware = scratch->firmware;
    const std::string speedText = std::to_string(speed);

    vf::sim::RackSlot slot;
    slot.behaviour.lineSpeed = static_cast<int>(speed);
    slot.behaviour.expectedFirmware = firmware; // the verdict as soon as the last byte is in

    // The single run first, on a modem of its own.
    double aloneS = 0;
    int aloneExit = -1;
    {
        vf::sim::SimModem alone(slot.behaviour);
        ::mkdir((root + "/alone").c_str(), 0755);
        const double t0 = vf::bench::monoSeconds();
        aloneExit = waitFor(startInFolder(program, {"--device", alone.slavePath(), "--speed", speedText, "--file", "../fw.hex", "--json"},
                                  root + "/alone", {"VINTRELLE_SERIAL_ROOT=" + root + "/nothing"}));
        aloneS = vf::bench::monoSeconds() - t0;
    }

    // The station, then the rack plugged in one modem a second.
    const std::string serialRoot = root + "/serial-root";
    auto rackOwner = std::make_unique<vf::sim::SimRack>(serialRoot + "/dev/serial/by-id");
    vf::sim::SimRack &rack = *rackOwner;
    ::mkdir((root + "/station").c_str(), 0755);
    std::filesystem::copy_file(root + "/fw.hex", root + "/station/fw.hex");
    const pid_t station = startInFolder(program, {"--watch", "--speed", speedText, "--file", "fw.hex", "--json"},
                                root + "/station", {"VINTRELLE_SERIAL_ROOT=" + serialRoot});
    // Let it come up and watch before the first plug-in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::mutex mutex;
    std::vector<double> linkToCommandMs(static_cast<size_t>(count), -1);
    std::vector<std::thread> watchers;
    const double firstPlug = vf::bench::monoSeconds();
    for (int n = 1; n <= count; ++n) {
        const double due = firstPlug + static_cast<double>((n - 1) * intervalMs) / 1000.0;
        while (vf::bench::monoSeconds() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        vf::sim::SimModem &modem = rack.plug(n, slot);
        const double linkedAt = vf::bench::monoSeconds();
        watchers.emplace_back([&, n, linkedAt, m = &modem] {
            if (m->waitUntil([](const vf::sim::ModemModel &model) { return !model.commands().empty(); },
                             std::chrono::seconds(60))) {
                const double ms = (vf::bench::monoSeconds() - linkedAt) * 1000.0;
                const std::lock_guard<std::mutex> lock(mutex);
                linkToCommandMs[static_cast<size_t>(n - 1)] = ms;
            }
        });
    }
    // Every run's result, then the end.
    double lastResult = 0;
    const double giveUp = vf::bench::monoSeconds() + 300;
    while (vf::bench::monoSeconds() < giveUp) {
        if (resultsIn(readText(root + "/station/out.json")).size() >= static_cast<size_t>(count)) {
            lastResult = vf::bench::monoSeconds();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread &t : watchers)
        t.join();
    ::kill(station, SIGINT);
    const int stationExit = waitFor(station);
    const std::vector<int> results = resultsIn(readText(root + "/station/out.json"));

    bool exact = true;
    double minLine = 1e9;
    for (int n = 1; n <= count; ++n) {
        const vf::sim::SimModem *m = rack.at(n);
        exact = exact && m != nullptr && m->firmware() == firmware;
        if (m != nullptr)
            minLine = std::min(minLine, vf::bench::lineUsePercent(m->firmwareArrivals(), speed));
    }
    std::vector<double> delays;
    for (const double ms : linkToCommandMs) {
        if (ms >= 0)
            delays.push_back(ms);
    }

    // The station with nothing plugged in: what waiting costs it.
    const std::string emptyRoot = root + "/empty-root";
    std::filesystem::create_directories(emptyRoot + "/dev");
    std::filesystem::create_directories(emptyRoot + "/sys/class/tty");
    ::mkdir((root + "/idle").c_str(), 0755);
    std::filesystem::copy_file(root + "/fw.hex", root + "/idle/fw.hex");
    const pid_t idle = startInFolder(program, {"--watch", "--speed", speedText, "--file", "fw.hex", "--json"}, root + "/idle",
                             {"VINTRELLE_SERIAL_ROOT=" + emptyRoot});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = cpuSecondsOf(idle);
    const long switches0 = voluntarySwitchesOf(idle);
    const double idle0 = vf::bench::monoSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(idleS));
    const double idleCpu = cpuSecondsOf(idle) - cpu0;
    const long idleSwitches = voluntarySwitchesOf(idle) - switches0;
    const double idleWall = vf::bench::monoSeconds() - idle0;
    ::kill(idle, SIGINT);
    const int idleExit = waitFor(idle);

    const double sessionS = lastResult > 0 ? lastResult - firstPlug : 0;
    const double scheduleS = static_cast<double>((count - 1) * intervalMs) / 1000.0 + aloneS;
    std::string resultList;
    for (const int code : results)
        resultList += (resultList.empty() ? "" : ",") + std::to_string(code);
    std::printf("station_size=%ld\nstation_speed=%ld\nstation_count=%d\nstation_interval_s=%.3f\n", size, speed, count,
                static_cast<double>(intervalMs) / 1000.0);
    std::printf("station_alone_s=%.3f\nstation_alone_exit=%d\n", aloneS, aloneExit);
    std::printf("station_link_to_command_median_ms=%.1f\nstation_link_to_command_max_ms=%.1f\nstation_probed=%zu\n",
                median(delays), delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()), delays.size());
    std::printf("station_session_s=%.3f\nstation_schedule_s=%.3f\nstation_session_ratio=%.4f\n", sessionS, scheduleS,
                scheduleS > 0 ? sessionS / scheduleS : 0);
    std::printf("station_line_pct_min=%.2f\nstation_byte_exact=%d\nstation_exit=%d\nstation_results=%s\n", minLine,
                exact ? 1 : 0, stationExit, resultList.c_str());
    std::printf("station_idle_s=%.1f\nstation_idle_cpu_pct=%.4f\nstation_idle_cpu_ms=%.2f\nstation_idle_wakeups=%ld\n"
                "station_idle_exit=%d\n",
                idleWall, idleWall > 0 ? 100.0 * idleCpu / idleWall : 0, idleCpu * 1000.0, idleSwitches, idleExit);
    rackOwner.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return exact && aloneExit == 0 && stationExit == 0 && results.size() == static_cast<size_t>(count) ? 0 : 1;
}
