// Time and peak memory of the firmware file check on generated valid Intel
// HEX files of 1 MiB and 64 MiB, printed as "key=value" lines
// (fwcheck_<size>_<figure>):
//   size          bytes of the file
//   passed        1 when the check passed it (it must)
//   s, mib_s      the check from the page cache: median of --runs, and its rate
//   sha_s         the same with the SHA-256 computed in the same pass
//   read_s        reference: read() of the same file in the same pieces, no check
//   cold_s        the check once after the file's pages were dropped from the
//                 cache (posix_fadvise DONTNEED), so it reads from the disk
//   cold_read_s   reference: read() alone, also from the disk
//   rss_kib       resident memory just before the check
//   hwm_kib       peak resident memory during the check with SHA-256 (VmHWM,
//                 reset before it through /proc/self/clear_refs)
//
//   vf-firmware-check-bench [--dir DIR] [--runs N]   (defaults: a new folder under /tmp, 5)
#include "bench/lib/figures.h"
#include "tests/support/intel_hex_writer.h"
#include "upload/firmware_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using vf::bench::monoSeconds;
using vf::bench::put;
using vf::bench::statusKiB;

namespace {

// Makes VmHWM start again from the present resident size (Linux 4.0 and later).
bool resetPeakMemory()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

void writeImage(const std::string &path, uint64_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    vf::test::writeIntelHex(size, "\r\n", 64, [&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), f); });
    std::fflush(f);
    ::fdatasync(fileno(f));
    std::fclose(f);
}

// The reference: the same reads with nothing done to the bytes.
void readOnly(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(vf::kFirmwareReadChunk);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

void dropFromCache(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double timed(const std::function<void()> &f)
{
    const double t0 = monoSeconds();
    f();
    return monoSeconds() - t0;
}

double median(int runs, const std::function<void()> &f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(timed(f));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const bool ownDir = dir.empty();
    if (ownDir) {
        char pattern[] = "/tmp/vf-fwcheck-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }

    const struct {
        const char *key;
        uint64_t size;
    } sizes[] = {{"1m", 1024 * 1024}, {"64m", 64 * 1024 * 1024}};

    bool allPassed = true;
    for (const auto &s : sizes) {
        const std::string path = dir + "/fw-" + s.key + ".hex";
        const std::string k = std::string("fwcheck_") + s.key + "_";
        writeImage(path, s.size);

        vf::FirmwareCheckResult result;
        dropFromCache(path);
        const double coldRead = timed([&] { readOnly(path); });
        dropFromCache(path);
        const double cold = timed([&] { result = vf::checkFirmwareFile(path); });

        const double read = median(runs, [&] { readOnly(path); });
        const double check = median(runs, [&] { result = vf::checkFirmwareFile(path); });
        const double sha = median(runs, [&] { result = vf::checkFirmwareFile(path, {.sha256 = true}); });

        const long rss = statusKiB("VmRSS:");
        const bool reset = resetPeakMemory();
        result = vf::checkFirmwareFile(path, {.sha256 = true});
        const long hwm = statusKiB("VmHWM:");

        put(k + "size", std::to_string(result.size));
        put(k + "passed", result.passed ? "1" : "0");
        put(k + "s", check, 4);
        put(k + "mib_s", static_cast<double>(result.size) / (1024.0 * 1024.0) / check, 0);
        put(k + "sha_s", sha, 4);
        put(k + "read_s", read, 4);
        put(k + "cold_s", cold, 4);
        put(k + "cold_read_s", coldRead, 4);
        put(k + "rss_kib", std::to_string(rss));
        put(k + "hwm_kib", reset ? std::to_string(hwm) : "n/a");
        std::fflush(stdout);
        if (!result.passed) {
            std::fprintf(stderr, "%s: line %llu: %s\n", path.c_str(),
                         static_cast<unsigned long long>(result.first.line), result.first.text.c_str());
            allPassed = false;
        }
        ::unlink(path.c_str());
    }
    if (ownDir)
        ::rmdir(dir.c_str());
    return allPassed ? 0 : 1;
}
