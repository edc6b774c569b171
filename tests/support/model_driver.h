#pragma once
// A serial device whose far end is the simulator's modem model, in this
// process and on the program's own clock. Every command the line writes is
// stamped with the clock the program waits on and fed to the model; the
// model's answers become readable after a delay the test chooses per answer
// (to put a reply just inside or just outside a time limit), through an
// eventfd that the line's read notifier watches like a tty. The boot
// loader's idle rule (its verdict after silence) runs on a timer of the same
// clock. With a VirtualClock every stamp is deterministic: a test compares
// stamps, never a stopwatch.
//
// The device takes everything it is given at once, like a pseudo-terminal;
// the line's own wire model paces the output. A modem can be made to hold
// CTS low once its firmware starts: the device then keeps what it is given
// and reports it as its output queue until the modem lets it go.
#include "platform/clock.h"
#include "platform/com_driver.h"
#include "platform/com_ports.h"
#include "sim/modem_model.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vf::test {

// One thing that happened at the far end, stamped on the program's clock.
struct FarEndEvent {
    enum class Kind {
        Open,     // the line opened a port (also when the open was refused)
        Close,    // the line let the port go
        Command,  // a command line reached the modem (text without its CR)
        Firmware, // firmware bytes reached the modem (count of them)
        Held,     // the device kept bytes because CTS is low (count of them)
        Said,     // the modem answered (text: what it answered, see cause)
        Arrived,  // an answer became readable at the line
        Unplugged, // the device went away (unplug())
    };
    Kind kind;
    int64_t atMs;
    int port;          // COM number; 0 for an open of a device without a modem
    std::string text;  // the command; for Said and Arrived the answer's cause
    size_t count = 0;  // firmware bytes
};

class ModelDriver final : public ComDriver {
public:
    // The cause that names the boot loader's verdict; the answer to a command
    // is named by the command's text ("ATGM").
    static constexpr std::string_view kVerdict = "(verdict)";

    explicit ModelDriver(Clock &clock);
    ~ModelDriver() override;
    ModelDriver(const ModelDriver &) = delete;
    ModelDriver &operator=(const ModelDriver &) = delete;

    // The device name COMn stands for on this driver, and the port map that
    // gives the line those names (set it on the line this driver serves).
    static std::string deviceFor(int port) { return "model:COM" + std::to_string(port); }
    static PortMap portMap();

    // Puts a modem on COMn (the device deviceFor(n) names). Ports without
    // one refuse to open, as a missing device does.
    sim::ModemModel &attach(int port, const sim::Behaviour &behaviour = {});
    // Puts a modem behind the file `path` (a laid-out machine's node or
    // by-id link: whatever leads to the same file opens it), known as `key`
    // (above kComPorts, apart from the COM ports' own).
    sim::ModemModel &attachAt(const std::string &path, int key, const sim::Behaviour &behaviour = {});
    sim::ModemModel &model(int port);
    // COMn is held by another program: it refuses to open, busy.
    void setBusy(int port) { busy_.push_back(port); }
    // A device (a port pointed at a path of its own) refuses to open with
    // `result`, as one the user has no right to does.
    void refuseDevice(const std::string &device, OpenResult result) { refused_[device] = std::move(result); }

    // A driver that hands every call to this one, for a run that owns (and
    // ends) its driver while the test still reads the far end afterwards.
    std::unique_ptr<ComDriver> borrow();

    // Every answer becomes readable this long after the modem says it...
    void setAnswerDelay(int64_t ms) { defaultDelayMs_ = ms; }
    // ...except the `occurrence`-th answer to `cause` (from 1). Echoed
    // characters of a command line come at once; the echo of its CR comes
    // with the answer. Answers never overtake each other.
    void setAnswerDelay(std::string_view cause, int occurrence, int64_t ms);

    void setCaps(DriverCaps caps) { caps_ = caps; }

    // The open port's adapter is pulled out, as a pseudo-terminal whose
    // master closes: readable at once, every read and write a hang-up with
    // EIO, and the port opens no more. Answers on their way are lost. May be
    // called from onEvent.
    void unplug();

    // The modem holds CTS low from its first firmware byte until `untilMs` of
    // the clock (for good without it): the device keeps the bytes and
    // reports them as its output queue; at that moment they reach the modem.
    void holdFirmwareOutput(std::optional<int64_t> untilMs);

    const std::vector<FarEndEvent> &events() const { return events_; }
    // Called after each event is recorded (from inside the line's calls).
    std::function<void(const FarEndEvent &)> onEvent;

    // --- ComDriver
    OpenResult open(const std::string &device, const LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return openPort_ != 0; }
    bool setBaud(int32_t baud) override;
    int pollFd() const override { return isOpen() ? eventFd_ : -1; }
    IoResult read(uint8_t *buf, size_t max) override;
    IoResult write(const uint8_t *buf, size_t len) override;
    void flush(FlushQueue queue) override;
    size_t outputQueue() const override { return isOpen() ? held_.size() : 0; }
    DriverCaps caps() const override { return caps_; }
    LineChanges takeLineChanges() override { return {}; }
    ModemLines modemLines() const override { return {}; }

private:
    struct Modem {
        explicit Modem(const sim::Behaviour &b, Clock &clock) : model(b), idle(clock) {}
        sim::ModemModel model;
        ClockTimer idle; // the boot loader's idle rule
    };
    struct Answer {
        int64_t readyUs;
        std::string bytes;
        std::string cause; // empty for echoed characters
    };

    int64_t nowMs() const { return clock_.micros() / 1000; }
    void record(FarEndEvent::Kind kind, int port, std::string text, size_t count = 0);
    // Feeds bytes to the open port's modem as they reach it now; stops where
    // the modem holds CTS low. Returns how many it took.
    size_t feedModem(const uint8_t *buf, size_t len);
    void say(int port, const std::string &bytes, const std::string &cause);
    void armIdle(int port);
    void onIdle(int port);
    void deliverDue();
    void scheduleDelivery();
    void releaseHeld();
    void signalReadable(bool on);

    Clock &clock_;
    std::map<int, std::unique_ptr<Modem>> modems_;
    std::map<std::string, int> files_; // resolved path -> the key of the modem behind it
    int openPort_ = 0;
    bool unplugged_ = false;    // the open port's device went away
    std::vector<int> gone_;     // ports whose device went away
    std::vector<int> busy_;     // ports another program holds
    std::map<std::string, OpenResult> refused_; // devices that refuse to open
    int eventFd_ = -1;
    bool signalled_ = false;
    DriverCaps caps_{};
    int64_t defaultDelayMs_ = 0;
    std::map<std::pair<std::string, int>, int64_t> delays_;
    std::map<std::string, int> said_; // answers so far, per cause
    std::deque<Answer> pending_;
    int64_t lastReadyUs_ = 0;
    std::string readable_;
    ClockTimer deliver_;
    bool holdFirmware_ = false;
    std::optional<int64_t> holdUntilMs_;
    std::string held_;
    ClockTimer release_;
    std::vector<FarEndEvent> events_;
};

} // namespace vf::test
