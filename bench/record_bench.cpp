// The flash record's costs, printed as "key=value" lines:
//   record_append_median_ms, _p99_ms, _max_ms
//                 one record line appended as every run appends it (folders
//                 checked, open without following links, flock, one write,
//                 fsync, close), --appends times into a file on --dir's disk
//   fsync_append_median_ms, _max_ms
//                 reference: the same bytes by write() and fsync() on a file
//                 held open: what a durable append costs the system
//   history_lines  lines in the record read back (--lines)
//   history_table_s, history_csv_s, history_json_s
//                 vintrelle-flash --history (table, --csv, --json) over it,
//                 output to /dev/null: median of --runs
//   history_table_maxrss_kib   peak resident memory of the table's run
//   wc_s          reference: wc -l over the same file
//
//   vf-record-bench [--dir DIR] [--appends N] [--lines N] [--runs N]
//                   (defaults: a new folder under /tmp, 200, 100000, 3)
#include "app/control/flash_record.h"
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "platform/record_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using vf::bench::monoSeconds;
using vf::bench::put;

namespace {

vf::FlashRecord sample(int k)
{
    vf::FlashRecord r;
    r.started = QDateTime(QDate(2026, 12, 17), QTime(8, 0), Qt::UTC).addSecs(k * 30);
    r.ended = r.started.addSecs(27);
    r.host = "bench" + std::to_string(k % 8);
    r.user = "tech";
    r.programVersion = "1.0.0";
    r.frontEnd = vf::FrontEnd::Rack;
    r.port = "COM" + std::to_string(1 + k % 16);
    r.adapter = "usb-FTDI_FT232R_USB_UART_A" + std::to_string(100000 + k % 16) + "-if00-port0";
    r.device = "/dev/serial/by-id/" + r.adapter;
    r.identificationBefore = "Tarrowline Vintrelle 33.6 Data/Fax V1.07";
    r.identificationAfter = "Tarrowline Vintrelle 33.6 Data/Fax V1.08";
    r.file = "/var/tmp/vintrelle-flash/fw-1.08.hex";
    r.size = 262144;
    r.sha256 = "6ffd0464a1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbcc";
    r.speed = 115200;
    r.verdict = vf::VerdictReply::Successful;
    r.restart = vf::RestartReply::StartingModemCode;
    r.result = vf::cli::RunResult::FlashedVerified;
    r.seconds = 27.412;
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Runs argv with its standard output to /dev/null; returns its wall time,
// and its peak resident memory in KiB through `maxrssKiB`.
double run(const std::vector<std::string> &argv, long *maxrssKiB = nullptr)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double t0 = monoSeconds();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror(args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = monoSeconds() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", args[0], status);
        std::exit(1);
    }
    if (maxrssKiB)
        *maxrssKiB = usage.ru_maxrss;
    return wall;
}

} // namespace

int main(int argc, char **argv)
{
    const vf::bench::Args args(argc, argv);
    std::string dir = args.text("dir");
    if (dir.empty()) {
        char pattern[] = "/tmp/vf-record-bench-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    const long appends = args.number("appends", 200);
    const long lines = args.number("lines", 100000);
    const long runs = args.number("runs", 3);

    // One append as a run makes it.
    const std::string line = vf::recordLine(sample(1)).toStdString();
    const std::string record = dir + "/state/vintrelle-flash/flashes.jsonl";
    std::vector<double> appendMs;
    for (long k = 0; k < appends; ++k) {
        const double t0 = monoSeconds();
        if (!vf::files::appendWholeLine(record, line, 0700).ok()) {
            std::fprintf(stderr, "an append failed\n");
            return 1;
        }
        appendMs.push_back((monoSeconds() - t0) * 1000);
    }
    put("record_append_median_ms", median(appendMs));
    put("record_append_p99_ms", percentile(appendMs, 0.99));
    put("record_append_max_ms", percentile(appendMs, 1.0));
    put("record_line_bytes", static_cast<double>(line.size()), 0);

    const std::string plain = dir + "/plain.jsonl";
    const int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    std::vector<double> fsyncMs;
    for (long k = 0; k < appends; ++k) {
        const double t0 = monoSeconds();
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) {
            std::perror("write");
            return 1;
        }
        fsyncMs.push_back((monoSeconds() - t0) * 1000);
    }
    ::close(fd);
    put("fsync_append_median_ms", median(fsyncMs));
    put("fsync_append_max_ms", percentile(fsyncMs, 1.0));

    // A record of many lines, read back.
    const std::string big = dir + "/history.jsonl";
    {
        FILE *f = std::fopen(big.c_str(), "wb");
        for (long k = 0; k < lines; ++k) {
            const QByteArray l = vf::recordLine(sample(static_cast<int>(k)));
            std::fwrite(l.constData(), 1, static_cast<size_t>(l.size()), f);
        }
        std::fclose(f);
    }
    put("history_lines", static_cast<double>(lines), 0);
    const std::string program = VF_FLASH_PROGRAM;
    const auto timedRuns = [&](const std::vector<std::string> &argv, long *rss = nullptr) {
        std::vector<double> t;
        for (long k = 0; k < runs; ++k)
            t.push_back(run(argv, rss));
        return median(t);
    };
    long rss = 0;
    put("history_table_s", timedRuns({program, "--history", "--record", big}, &rss));
    put("history_table_maxrss_kib", static_cast<double>(rss), 0);
    put("history_csv_s", timedRuns({program, "--history", "--csv", "--record", big}));
    put("history_json_s", timedRuns({program, "--history", "--json", "--record", big}));
    put("wc_s", timedRuns({"/usr/bin/wc", "-l", big}));
    if (args.text("dir").empty())
        (void)std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
