// One upload, measured at the modem: line utilisation, how the modem's reads
// went, when "sent" was said against the modem's last character, "Bytes
// transferred" against what the modem had, CPU and peak memory of the
// utility. The simulated modem runs here; the utility's side runs in a
// process of its own (vf-bench-upload-engine or vf-bench-upload-window), or
// the reference `cat FILE > pty` does. Prints "key=value" lines under
// upload.<via>.<speed> (or --key).
//
//   vf-bench-upload --via engine|window|cat --speed BPS --size BYTES [--sim-speed BPS] [--key PREFIX]
#include "app/control/sequencer.h"
#include "bench/lib/args.h"
#include "bench/lib/bench_firmware.h"
#include "bench/lib/child_run.h"
#include "bench/lib/figures.h"
#include "bench/lib/guarded_main.h"
#include "bench/lib/line_use.h"
#include "modem/modem_commands.h"
#include "support/sim_ports.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace vf;
using namespace vf::bench;

namespace {

// The reference: `cat FILE > the-pty` once the boot loader takes firmware.
ChildResult catReference(const std::string &slave, const std::string &file)
{
    ChildResult result;
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open slave");
        return result;
    }
    const std::string cmd = "AT{A}\r";
    [[maybe_unused]] const ssize_t w = ::write(fd, cmd.data(), cmd.size());
    std::string seen;
    const double deadline = monoSeconds() + 5;
    while (seen.find("Prog HEX") == std::string::npos && monoSeconds() < deadline) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            seen.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (seen.find("Prog HEX") == std::string::npos) {
        result.values.set("error", "no Prog HEX");
        return result;
    }
    return runChild({"/bin/sh", "-c", "cat '" + file + "' > '" + slave + "'"});
}

// Why time was lost: a read that got less than one pacing period's worth
// found the pty (nearly) empty, so the writer fell behind; a read at the
// budget's ceiling (two periods) came late, so the modem's thread fell
// behind and the line idled on its side.
void putReads(const std::string &prefix, const std::vector<sim::FirmwareArrival> &arrivals, int simSpeed)
{
    const double perPeriod = simSpeed / 10.0 * 0.005;
    size_t starved = 0, late = 0;
    for (size_t i = 1; i + 1 < arrivals.size(); ++i) {
        if (static_cast<double>(arrivals[i].count) < std::floor(perPeriod))
            ++starved;
        else if (static_cast<double>(arrivals[i].count) >= std::floor(2 * perPeriod))
            ++late;
    }
    put(prefix + ".reads", std::to_string(arrivals.size()));
    put(prefix + ".starved_reads", std::to_string(starved));
    put(prefix + ".late_reads", std::to_string(late));
}

// "Bytes transferred" against what the modem had at the moment it was shown
// (samples "moment:bytes;..."): the largest lead and the largest lag.
void putStatusAgainstModem(const std::string &prefix, const std::string &samples,
                           const std::vector<std::pair<double, size_t>> &received, double charsPerSecond)
{
    long long ahead = 0, behind = 0;
    size_t count = 0;
    std::istringstream in(samples);
    std::string item;
    while (std::getline(in, item, ';')) {
        const auto colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        const double at = std::strtod(item.substr(0, colon).c_str(), nullptr);
        const long long shown = std::strtoll(item.c_str() + colon + 1, nullptr, 10);
        const auto it = std::upper_bound(received.begin(), received.end(), at,
                                         [](double t, const auto &r) { return t < r.first; });
        const long long had = it == received.begin() ? 0 : static_cast<long long>(std::prev(it)->second);
        ahead = std::max(ahead, shown - had);
        behind = std::max(behind, had - shown);
        ++count;
    }
    put(prefix + ".status_samples_count", std::to_string(count));
    put(prefix + ".status_ahead_chars", std::to_string(ahead));
    put(prefix + ".status_behind_chars", std::to_string(behind));
    put(prefix + ".status_ahead_ms", 1000.0 * static_cast<double>(ahead) / charsPerSecond, 1);
    put(prefix + ".status_behind_ms", 1000.0 * static_cast<double>(behind) / charsPerSecond, 1);
}

int run(const Args &args)
{
    const std::string via = args.text("via", "engine");
    const int speed = static_cast<int>(args.number("speed", 115200));
    const int simSpeed = static_cast<int>(args.number("sim-speed", speed));
    const auto size = static_cast<size_t>(args.number("size", 1 << 20));
    const std::string prefix = args.text("key", "upload." + via + "." + std::to_string(speed));

    // The utility runs in this scratch folder (it lists and writes files
    // there), with COM1 on the modem and no other port reaching a device.
    test::ScopedTempCwd cwd;
    std::string firmware = benchFirmware(size);
    const std::string file = cwd.write("fw.hex", QByteArray::fromStdString(firmware)).toStdString();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    sim::Behaviour b;
    b.kind = via == "window" ? sim::Kind::CommandMode : sim::Kind::BootLoader;
    b.lineSpeed = simSpeed;
    b.expectedFirmware = firmware;
    test::SimPorts ports;
    sim::SimModem &modem = ports.add(1, b);

    ChildResult child;
    if (via == "cat") {
        child = catReference(modem.slavePath(), file);
        // cat's "sent": the moment it has written everything and ended.
        child.values.set("sent_mono", std::to_string(monoSeconds()));
        child.values.set("upload_wall_s", std::to_string(child.wallSeconds));
        child.values.set("upload_cpu_s", std::to_string(child.cpuSeconds));
    } else if (via == "window") {
        child = runChild({siblingProgram("vf-bench-upload-window"), "--speed", std::to_string(speed), "--size",
                          std::to_string(size)});
    } else {
        child = runChild({siblingProgram("vf-bench-upload-engine"), "--file", file, "--speed", std::to_string(speed)});
    }
    // The verdict comes once every byte is in.
    modem.waitUntil([&](const sim::ModemModel &m) { return m.firmware().size() >= size; }, std::chrono::seconds(10));
    const std::string got = modem.firmware();
    const bool exact = got == firmware;
    firmware.clear();
    firmware.shrink_to_fit();

    put(prefix + ".bytes", std::to_string(got.size()));
    put(prefix + ".byte_exact", std::to_string(exact ? 1 : 0));
    const auto arrivals = modem.firmwareArrivals();
    put(prefix + ".utilisation_pct", lineUsePercent(arrivals, simSpeed), 3);
    putReads(prefix, arrivals, simSpeed);

    // Arrival moments on CLOCK_MONOTONIC, the clock of the child's figures
    // (whole milliseconds, as the modem notes them).
    const double epoch = std::chrono::duration<double>(modem.epoch().time_since_epoch()).count();
    const auto arrivedAt = [&](const sim::FirmwareArrival &a) { return epoch + static_cast<double>(a.atMs) / 1000.0; };
    const double charsPerSecond = simSpeed / 10.0;
    if (const double sentAt = child.values.real("sent_mono"); sentAt > 0 && !arrivals.empty()) {
        // Positive: "sent" came after the modem had the last character.
        put(prefix + ".sent_after_last_char_ms", 1000.0 * (sentAt - arrivedAt(arrivals.back())), 1);
    }
    if (const std::string samples = child.values.text("status_samples"); !samples.empty()) {
        std::vector<std::pair<double, size_t>> received; // (moment, characters by then)
        size_t total = 0;
        for (const auto &a : arrivals) {
            total += a.count;
            received.emplace_back(arrivedAt(a), total);
        }
        putStatusAgainstModem(prefix, samples, received, charsPerSecond);
    }
    if (via == "window") {
        // The run's fixed pauses: four ticks of the sequencer (FLASH! to the
        // checks, checks to the upload, finish to the verdict, verdict to the
        // end) and the dialogue's pauses (before ATGBOOT5, before AT{A},
        // after the verdict, before ATGM, after "Starting Modem Code").
        const double pauses = (4.0 * Sequencer::kTickMs + 3.0 * cmd::kPauseShort + cmd::kPauseVerdict
                               + cmd::kPauseStart) / 1000.0;
        const double lineTime = static_cast<double>(size) / charsPerSecond;
        const double flashWall = child.values.real("flash_wall_s");
        put(prefix + ".fixed_pauses_s", pauses, 1);
        put(prefix + ".line_time_s", lineTime, 1);
        if (flashWall > 0)
            put(prefix + ".run_ratio", flashWall / (lineTime + pauses), 4);
        const double upWall = child.values.real("window_upload_wall_s");
        const double upCpu = child.values.real("window_upload_cpu_s");
        if (upWall > 0)
            put(prefix + ".window_upload_cpu_pct", 100.0 * upCpu / upWall, 3);
    }
    for (const auto &[k, v] : child.values.all())
        if (k != "status_samples")
            put(prefix + "." + k, v);
    const double wall = child.values.real(via == "window" ? "flash_wall_s" : "upload_wall_s");
    const double cpu = child.values.real(via == "window" ? "flash_cpu_s" : "upload_cpu_s");
    if (wall > 0)
        put(prefix + ".cpu_pct", 100.0 * cpu / wall, 3);
    put(prefix + ".exit_status", std::to_string(child.status));
    return exact ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const Args args(argc, argv);
    return guardedMain("vf-bench-upload", [&] { return run(args); });
}
