// Reply latency: from just before the write of a reply's last character into
// the pty to the return of waitForReplies, over --count replies; and the same
// replies taken by a plain poll() and read() on the port, as the reference.
// Prints "key=value" lines under "latency.utility." and "latency.poll_read.".
//
//   vf-bench-latency [--count N]
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "bench/lib/guarded_main.h"
#include "sim/pty_endpoint.h"
#include "support/sim_ports.h"
#include "support/test_program.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace vf;
using namespace vf::bench;

namespace {

// Writes one reply per request into the master, a few milliseconds after the
// request (so that the reader is asleep in its wait), and notes the moment of
// the write on CLOCK_MONOTONIC, taken just before the write call.
class ReplyWriter {
public:
    explicit ReplyWriter(int masterFd) : fd_(masterFd), thread_([this] { run(); }) {}
    ~ReplyWriter()
    {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void request()
    {
        {
            std::lock_guard lock(m_);
            ++requested_;
        }
        cv_.notify_all();
    }
    double writtenAt(size_t i)
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return times_.size() > i; });
        return times_[i];
    }

private:
    void run()
    {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> delayUs(2000, 9000);
        size_t done = 0;
        for (;;) {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || requested_ > done; });
                if (stop_)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
            static const char reply[] = "\r\nOK";
            const double t = monoSeconds();
            [[maybe_unused]] const ssize_t n = ::write(fd_, reply, sizeof reply - 1);
            {
                std::lock_guard lock(m_);
                times_.push_back(t);
            }
            cv_.notify_all();
            ++done;
        }
    }

    int fd_;
    std::mutex m_;
    std::condition_variable cv_;
    size_t requested_ = 0;
    bool stop_ = false;
    std::vector<double> times_;
    std::thread thread_;
};

void putPercentiles(const std::string &prefix, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    const size_t n = ms.size();
    const size_t p99 = std::min(n - 1, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1);
    put(prefix + ".count", std::to_string(n));
    put(prefix + ".median_ms", ms[n / 2], 3);
    put(prefix + ".p99_ms", ms[p99], 3);
    put(prefix + ".max_ms", ms.back(), 3);
}

int run(const Args &args)
{
    const auto count = static_cast<size_t>(args.number("count", 250));
    sim::PtyEndpoint pty;
    test::SimPorts ports; // COM1 is the pty; no other port reaches a device
    ports.setDevice(1, pty.slavePath());

    std::vector<double> utility, reference;
    {
        ReplyWriter writer(pty.masterFd());
        test::LineRig rig; // the machine's clock
        SerialLine &line = rig.line;
        line.setPortNumber(1);
        line.openPort();
        for (size_t i = 0; i < count; ++i) {
            writer.request();
            const int hit = line.waitForReplies("OK", 36);
            const double back = monoSeconds();
            if (hit != 1) {
                put("latency.error", std::string("no reply"));
                return 1;
            }
            utility.push_back((back - writer.writtenAt(i)) * 1000.0);
        }
        line.closePort();
    }
    {
        ReplyWriter writer(pty.masterFd());
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        for (size_t i = 0; i < count; ++i) {
            writer.request();
            bool seen = false;
            while (!seen) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 2000);
                char buf[64];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                seen = n > 0 && std::memchr(buf, 'K', static_cast<size_t>(n)) != nullptr;
            }
            reference.push_back((monoSeconds() - writer.writtenAt(i)) * 1000.0);
        }
        ::close(fd);
    }
    putPercentiles("latency.utility", utility);
    putPercentiles("latency.poll_read", reference);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Args args(argc, argv);
    return guardedMain("vf-bench-latency", [&] { return run(args); });
}
