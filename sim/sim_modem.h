#pragma once
// A simulated modem on a pseudo-terminal: a ModemModel driven by its own
// thread, which the program under test reaches through the slave path like a
// serial port. Every public member may be called from any thread.
//
// Pacing: the thread reads the master like a UART at Behaviour::lineSpeed
// (bits per second / 10 characters a second), in every mode, in small
// portions about 5 ms apart (UartPace). A character counts as on its way only
// from the first look that saw it in the pty, so what the modem has received
// lags the wire by at most one portion and idle time is never made up by
// swallowing a burst. What it has not read stays in the pty, so the writer
// meets back-pressure (EAGAIN, no POLLOUT) the way a modem holding CTS low
// would cause it.
#include "sim/modem_model.h"
#include "sim/pty_endpoint.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vf::sim {

class SimModem {
public:
    // Creates the pty and starts the thread. Throws std::system_error if the
    // pty or the wake-up descriptor cannot be made.
    // The modem's time runs `rate` times faster than the wall clock, as the
    // program's clock may in a test: its line speed, its idle rule, its
    // stalls and the times it records all count in that time.
    explicit SimModem(Behaviour behaviour = {}, double rate = 1.0);
    // Stops the thread and closes the pty (the slave then sees hang-up).
    ~SimModem();
    SimModem(const SimModem &) = delete;
    SimModem &operator=(const SimModem &) = delete;

    const std::string &slavePath() const { return slavePath_; }

    Behaviour behaviour() const;
    void setBehaviour(const Behaviour &behaviour);

    // Pulls the adapter out: the master closes; returns once it has. The
    // records stay readable; nothing more is read or sent.
    void unplug();
    bool unplugged() const;
    // Pulls the adapter out by itself as soon as the current firmware
    // session has brought `bytes` bytes (0: never): an unplug in the middle
    // of an upload. The modem reads no byte beyond them.
    void unplugAfterFirmware(size_t bytes);
    // A link to the slave that goes away when the adapter is pulled out, as
    // a USB adapter's /dev/serial/by-id link does (PtyEndpoint::addLink).
    // False when the adapter is out already: no link is made then.
    bool addLink(const std::string &path, const std::string &target = std::string());
    // Called on the modem's thread, under its lock, as soon as the adapter
    // has been pulled out (by unplug() or unplugAfterFirmware()): it must not
    // call this SimModem (a wake-up of another thread is what it is for).
    void setUnplugNotice(std::function<void()> notice);

    // Sends bytes to the program as if the modem had said them, after any
    // answer already queued.
    void inject(std::string bytes);
    // Sends `pattern` over and over at `bytesPerSecond` until stopStream()
    // (line noise, a chattering device). Bytes the program does not take are
    // dropped once a few KiB wait, as a real line would lose them.
    void startStream(double bytesPerSecond, std::string pattern = "~");
    void stopStream();
    // Stops reading the line for `duration` from now, as a modem holding CTS
    // low; a later call replaces the earlier stall. The boot loader's idle
    // rule keeps counting meanwhile: a stall longer than rxIdleMs in firmware
    // mode ends with the verdict.
    void stallReading(std::chrono::milliseconds duration);

    // The origin of the records' times (FirmwareArrival::atMs and the
    // model's other milliseconds).
    std::chrono::steady_clock::time_point epoch() const { return epoch_; }

    // Snapshots of the model's records (see ModemModel).
    std::string received() const;
    std::string firmware() const;
    std::vector<FirmwareArrival> firmwareArrivals() const;
    std::vector<std::string> commands() const;
    std::string sent() const;
    Mode mode() const;
    int flashCount() const;
    void clearRecords();

    // Waits until `done(model)` holds, checked under the lock each time the
    // model changes, or until `timeout`. Returns whether it held. `done` runs
    // under the simulator's lock: it must not call this SimModem.
    bool waitUntil(const std::function<bool(const ModemModel &)> &done,
                   std::chrono::milliseconds timeout) const;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void wake();
    int64_t nowMs() const;

    PtyEndpoint pty_;
    std::string slavePath_;
    int wakeFd_ = -1;
    const Clock::time_point epoch_ = Clock::now();
    const double rate_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Guarded by mutex_:
    ModemModel model_;
    std::string outgoing_;
    double streamRate_ = 0;
    std::string streamPattern_;
    size_t streamPos_ = 0;
    Clock::time_point stallUntil_{};
    bool stop_ = false;
    bool unplugRequested_ = false;
    size_t unplugAfter_ = 0;
    bool unplugged_ = false;
    std::function<void()> unplugNotice_;

    std::thread thread_;
};

} // namespace vf::sim
