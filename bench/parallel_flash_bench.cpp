// Several modems flashed at once from the terminal, one process per port,
// against one alone, in the same run: the real vintrelle-flash against
// simulated modems that read their ptys like UARTs at the line's speed.
// Prints "key=value" lines (parallel_<figure>):
//   size, speed, count   the firmware's bytes, bit/s, processes in parallel
//   alone_s              one flash, start of the process to its exit
//   many_s               `count` flashes started together, first start to
//                        last exit
//   ratio                many_s / alone_s (the goal: <= 1.1)
//   alone_line_pct       line use of the lone flash at its modem: characters
//                        over the time from the first to the last, as a share
//                        of speed / 10 a second
//   many_line_pct_min    the lowest line use among the parallel modems
//   byte_exact           1 when every modem received exactly the file
//   exit_codes           the processes' exit statuses, alone first
//
//   vf-parallel-flash-bench [--size BYTES] [--speed BPS] [--count N]
//   (defaults: 262144, 115200, 4)
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "bench/lib/flash_scratch.h"
#include "bench/lib/line_use.h"
#include "sim/sim_modem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Flash {
    std::unique_ptr<vf::sim::SimModem> modem;
    std::string folder;
    pid_t pid = -1;
    double startedAt = 0;
    double endedAt = 0;
    int status = -1;
};

// Starts `program` flashing COM`port` from its own folder (the diagnostic
// files of each process stay apart), its JSON in result.json there.
void start(Flash &f, const std::string &program, int port, long speed)
{
    // Everything the child needs is made before fork(): the simulators'
    // threads may hold the allocator's lock at that moment.
    const std::string portText = std::to_string(port);
    const std::string speedText = std::to_string(speed);
    const std::string variable = "VINTRELLE_COM" + portText + "=" + f.modem->slavePath();
    std::vector<std::string> env{variable};
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "VINTRELLE_COM", 13) != 0)
            env.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program, "--port", portText, "--speed", speedText, "--file", "../fw.hex", "--json"};
    std::vector<char *> argvp;
    for (std::string &a : args)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);
    const std::string result = f.folder + "/result.json";
    f.startedAt = vf::bench::monoSeconds();
    f.pid = ::fork();
    if (f.pid == 0) {
        const int out = ::open(result.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(f.folder.c_str()) != 0 || out < 0 || ::dup2(out, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::execve(program.c_str(), argvp.data(), envp.data());
        ::_exit(127);
    }
}

void waitAll(std::vector<Flash *> flashes)
{
    for (size_t left = flashes.size(); left > 0; --left) {
        int status = 0;
        const pid_t pid = ::wait(&status);
        for (Flash *f : flashes) {
            if (f->pid == pid) {
                f->endedAt = vf::bench::monoSeconds();
                f->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const vf::bench::Args args(argc, argv);
    const long size = args.number("size", 262144);
    const long speed = args.number("speed", 115200);
    const int count = static_cast<int>(std::clamp(args.number("count", 4), 1L, 4L));
    const std::string program = VF_FLASH_PROGRAM;

    const auto scratch = vf::bench::makeFlashScratch("vf-parallel", static_cast<uint64_t>(size));
    if (!scratch)
        return 1;
    const std::string &root = scratch->root;
    const std::string &firmware = scratch->firmware;

    vf::sim::Behaviour b;
    b.lineSpeed = static_cast<int>(speed);
    b.expectedFirmware = firmware; // the verdict as soon as the last byte is in
    const auto makeFlash = [&](const std::string &name) {
        auto f = std::make_unique<Flash>();
        f->modem = std::make_unique<vf::sim::SimModem>(b);
        f->folder = root + "/" + name;
        ::mkdir(f->folder.c_str(), 0755);
        return f;
    };

    // One alone, then `count` together, each on its own simulated modem.
    auto alone = makeFlash("alone");
    start(*alone, program, 1, speed);
    waitAll({alone.get()});

    std::vector<std::unique_ptr<Flash>> many;
    std::vector<Flash *> waiting;
    for (int n = 1; n <= count; ++n)
        many.push_back(makeFlash("com" + std::to_string(n)));
    for (int n = 1; n <= count; ++n) {
        start(*many[static_cast<size_t>(n - 1)], program, n, speed);
        waiting.push_back(many[static_cast<size_t>(n - 1)].get());
    }
    waitAll(waiting);

    const double aloneSeconds = alone->endedAt - alone->startedAt;
    double first = many.front()->startedAt;
    double last = 0;
    double minLine = 1e9;
    bool exact = alone->modem->firmware() == firmware;
    std::string codes = std::to_string(alone->status);
    for (const auto &f : many) {
        first = std::min(first, f->startedAt);
        last = std::max(last, f->endedAt);
        minLine = std::min(minLine, vf::bench::lineUsePercent(f->modem->firmwareArrivals(), speed));
        exact = exact && f->modem->firmware() == firmware;
        codes += "," + std::to_string(f->status);
    }
    const double manySeconds = last - first;
    std::printf("parallel_size=%ld\nparallel_speed=%ld\nparallel_count=%d\n", size, speed, count);
    std::printf("parallel_alone_s=%.3f\nparallel_many_s=%.3f\nparallel_ratio=%.4f\n", aloneSeconds, manySeconds,
                manySeconds / aloneSeconds);
    std::printf("parallel_alone_line_pct=%.2f\nparallel_many_line_pct_min=%.2f\n",
                vf::bench::lineUsePercent(alone->modem->firmwareArrivals(), speed), minLine);
    std::printf("parallel_byte_exact=%d\nparallel_exit_codes=%s\n", exact ? 1 : 0, codes.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return exact && codes.find_first_not_of("0,") == std::string::npos ? 0 : 1;
}
