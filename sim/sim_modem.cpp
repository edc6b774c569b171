#include "sim_modem.h"

#include "uart_pace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace vf::sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// How often the thread reads while characters wait: each read takes about
// one period's worth, so a 5 ms period means ~58 bytes a read at 115200 bits
// per second, and what the modem has received lags the wire by at most that.
constexpr auto kPacePeriod = milliseconds(5);
// Line time a late wake may still catch up on (characters seen waiting).
constexpr double kCatchUp = 0.1;
// Most taken in one read.
constexpr size_t kReadChunk = 4096;
// Stream bytes beyond this many waiting to go out are not generated.
constexpr size_t kStreamBacklog = 4096;
// After a hang-up or EIO on the master (not expected while the endpoint
// holds its slave open) the master is left alone this long, so that the
// level-triggered condition cannot turn the loop into a spin.
constexpr auto kHangupBackoff = milliseconds(10);

// Characters the program has written that wait in the pty (0 if it cannot
// tell). The master shows at most 4095 at a time.
size_t waitingOn(int masterFd)
{
    int n = 0;
    return ::ioctl(masterFd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

int ceilMs(Clock::duration d)
{
    if (d <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<milliseconds>(d).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

} // namespace

SimModem::SimModem(Behaviour behaviour, double rate) : rate_(rate > 0 ? rate : 1.0), model_(std::move(behaviour))
{
    slavePath_ = pty_.slavePath();
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread(&SimModem::run, this);
}

SimModem::~SimModem()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    thread_.join();
    ::close(wakeFd_);
}

int64_t SimModem::nowMs() const
{
    return static_cast<int64_t>(duration<double, std::milli>(Clock::now() - epoch_).count() * rate_);
}

void SimModem::wake()
{
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing to do on EAGAIN.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

Behaviour SimModem::behaviour() const
{
    std::lock_guard lock(mutex_);
    return model_.behaviour();
}

void SimModem::setBehaviour(const Behaviour &behaviour)
{
    {
        std::lock_guard lock(mutex_);
        model_.setBehaviour(behaviour);
    }
    changed_.notify_all();
    wake();
}

void SimModem::unplug()
{
    std::unique_lock lock(mutex_);
    unplugRequested_ = true;
    wake();
    changed_.wait(lock, [this] { return unplugged_ || stop_; });
}

bool SimModem::unplugged() const
{
    std::lock_guard lock(mutex_);
    return unplugged_;
}

void SimModem::unplugAfterFirmware(size_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        unplugAfter_ = bytes;
    }
    wake();
}

bool SimModem::addLink(const std::string &path, const std::string &target)
{
    std::lock_guard lock(mutex_);
    if (unplugged_)
        return false;
    pty_.addLink(path, target);
    return true;
}

void SimModem::setUnplugNotice(std::function<void()> notice)
{
    std::lock_guard lock(mutex_);
    unplugNotice_ = std::move(notice);
}

void SimModem::inject(std::string bytes)
{
    {
        std::lock_guard lock(mutex_);
        outgoing_ += bytes;
    }
    wake();
}

void SimModem::startStream(double bytesPerSecond, std::string pattern)
{
    {
        std::lock_guard lock(mutex_);
        streamRate_ = pattern.empty() ? 0 : std::max(0.0, bytesPerSecond);
        streamPattern_ = std::move(pattern);
        streamPos_ = 0;
    }
    wake();
}

void SimModem::stopStream()
{
    startStream(0, {});
}

void SimModem::stallReading(std::chrono::milliseconds duration)
{
    {
        std::lock_guard lock(mutex_);
        stallUntil_ = Clock::now() + duration_cast<Clock::duration>(duration / rate_);
    }
    wake();
}

std::string SimModem::received() const
{
    std::lock_guard lock(mutex_);
    return model_.received();
}

std::string SimModem::firmware() const
{
    std::lock_guard lock(mutex_);
    return model_.firmware();
}

std::vector<FirmwareArrival> SimModem::firmwareArrivals() const
{
    std::lock_guard lock(mutex_);
    return model_.firmwareArrivals();
}

std::vector<std::string> SimModem::commands() const
{
    std::lock_guard lock(mutex_);
    return model_.commands();
}

std::string SimModem::sent() const
{
    std::lock_guard lock(mutex_);
    return model_.sent();
}

Mode SimModem::mode() const
{
    std::lock_guard lock(mutex_);
    return model_.mode();
}

int SimModem::flashCount() const
{
    std::lock_guard lock(mutex_);
    return model_.flashCount();
}

void SimModem::clearRecords()
{
    std::lock_guard lock(mutex_);
    model_.clearRecords();
}

bool SimModem::waitUntil(const std::function<bool(const ModemModel &)> &done,
                         std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(model_); });
}

void SimModem::run()
{
    std::string pending;          // bytes for the program, oldest first
    UartPace pace(11520, duration<double>(kPacePeriod).count(), kCatchUp);
    double streamCredit = 0;
    auto lastStream = Clock::now();
    Clock::time_point hangupUntil{};
    std::string buf(kReadChunk, '\0');
    const auto seconds = [this](Clock::time_point t) { return duration<double>(t - epoch_).count(); };

    for (;;) {
        const auto now = Clock::now();
        int lineSpeed;
        std::optional<int64_t> deadline;
        Clock::time_point stallUntil;
        bool streaming;
        bool plugged;
        size_t firmwareRoom = SIZE_MAX; // bytes the modem takes before it is pulled out
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                break;
            if (unplugAfter_ > 0) {
                // Also when the last byte brought a verdict: the adapter goes
                // before the modem could say it.
                const size_t got = model_.firmware().size();
                unplugRequested_ = unplugRequested_ || got >= unplugAfter_;
                if (model_.mode() == Mode::Firmware)
                    firmwareRoom = got < unplugAfter_ ? unplugAfter_ - got : 0;
            }
            if (unplugRequested_ && !unplugged_) {
                pty_.unplug();
                unplugged_ = true;
                outgoing_.clear();
                pending.clear();
                changed_.notify_all();
                if (unplugNotice_)
                    unplugNotice_();
            }
            plugged = !unplugged_;

            // A verdict withheld (Verdict::None) changes the model too: the
            // waiters must hear of it as of any other.
            const int flashesBefore = model_.flashCount();
            const std::string verdict = model_.poll(nowMs());
            if (!verdict.empty() || model_.flashCount() != flashesBefore) {
                outgoing_ += verdict;
                changed_.notify_all();
            }
            pending += outgoing_;
            outgoing_.clear();

            streaming = streamRate_ > 0;
            if (streaming) {
                streamCredit += streamRate_ * duration<double>(now - lastStream).count();
                const auto count = static_cast<size_t>(streamCredit);
                streamCredit -= static_cast<double>(count);
                for (size_t i = 0; i < count && pending.size() < kStreamBacklog; ++i) {
                    pending += streamPattern_[streamPos_];
                    streamPos_ = (streamPos_ + 1) % streamPattern_.size();
                }
            } else {
                streamCredit = 0;
            }
            lastStream = now;

            lineSpeed = model_.behaviour().lineSpeed;
            deadline = model_.nextDeadlineMs();
            stallUntil = stallUntil_;
        }

        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}, {-1, POLLIN, 0}};
        if (!plugged) {
            ::poll(fds, 1, -1);
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            continue;
        }

        int timeoutMs = -1;
        const auto within = [&](Clock::duration d) {
            const int ms = ceilMs(d);
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        };

        // Reading: like a UART at the line's speed, in every mode.
        const int master = pty_.masterFd();
        const bool stalled = now < stallUntil;
        const bool masterUsable = now >= hangupUntil;
        bool hangup = false;
        pace.setRate(lineSpeed / 10.0 * rate_, seconds(now));
        if (stalled) {
            pace.hold(seconds(now));
            within(stallUntil - now);
        } else if (masterUsable) {
            if (const size_t allowed = pace.allowance(seconds(now)); allowed > 0 && firmwareRoom > 0) {
                const size_t ask = std::min({allowed, buf.size(), firmwareRoom});
                const ssize_t n = ::read(master, buf.data(), ask);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    hangup = true;
                const size_t got = n > 0 ? static_cast<size_t>(n) : 0;
                pace.took(got, ask, seconds(now));
                if (got > 0) {
                    std::lock_guard lock(mutex_);
                    outgoing_ += model_.feed(std::string_view(buf.data(), got), nowMs());
                    if (unplugAfter_ > 0 && model_.firmware().size() >= unplugAfter_) {
                        // Gone before it could answer: at the top of the loop.
                        unplugRequested_ = true;
                        wake();
                    } else {
                        // The answer goes out in this same pass.
                        pending += outgoing_;
                        outgoing_.clear();
                    }
                    changed_.notify_all();
                }
            }
            if (!hangup)
                pace.look(waitingOn(master), seconds(now));
            if (const auto next = pace.nextRead())
                within(duration_cast<Clock::duration>(duration<double>(*next - seconds(now))));
        }

        if (deadline)
            within(duration_cast<Clock::duration>(duration<double, std::milli>((*deadline - nowMs()) / rate_)));
        if (streaming)
            within(kPacePeriod);
        // With nothing known to wait, readiness tells when the program writes.
        const bool watchInput = !stalled && pace.known() == 0;
        if (!masterUsable) {
            within(hangupUntil - now);
        } else {
            fds[1].fd = master;
            fds[1].events = static_cast<short>((watchInput ? POLLIN : 0) | (!pending.empty() ? POLLOUT : 0));
        }
        fds[2].fd = pty_.watchFd();

        if (hangup || ::poll(fds, 3, hangup ? 0 : timeoutMs) < 0) {
            if (hangup)
                hangupUntil = Clock::now() + kHangupBackoff;
            continue; // EINTR: look again
        }

        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[2].revents & POLLIN)
            pty_.handleSlaveEvents();

        const short rev = fds[1].revents;
        hangup = (rev & (POLLHUP | POLLERR)) && !(rev & POLLIN);
        if (rev & POLLIN) {
            // The wire starts carrying what it finds from this moment on.
            const size_t waiting = waitingOn(master);
            pace.look(waiting, seconds(Clock::now()));
            if (waiting == 0)
                hangup = true; // readable with nothing to read: keep the loop from spinning
        }
        if ((rev & POLLOUT) && !pending.empty()) {
            const ssize_t n = ::write(master, pending.data(), pending.size());
            if (n > 0)
                pending.erase(0, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                hangup = true;
        }
        if (hangup)
            hangupUntil = Clock::now() + kHangupBackoff;
    }
}

} // namespace vf::sim
