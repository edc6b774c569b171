/*
 * Runs modem models behind the ComDriver interface, on the clock it is given. write() feeds the
 * open port's model byte by byte; its answers pass through say() into pending_, and deliverDue()
 * moves them to readable_ when they are due, raising an eventfd that a caller can watch like a
 * device. Firmware bytes can be stopped in held_ until releaseHeld() feeds them on. openPort_
 * names the one port in use and goes back to 0 on close.
 */
#include "model_driver.h"

#include "platform/com_ports.h"
#include "platform/files.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vf::test {

ModelDriver::ModelDriver(Clock &clock) : clock_(clock), deliver_(clock), release_(clock)
{
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0)
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
    deliver_.setSingleShot(true);
    QObject::connect(&deliver_, &ClockTimer::timeout, [this] { deliverDue(); });
    release_.setSingleShot(true);
    QObject::connect(&release_, &ClockTimer::timeout, [this] { releaseHeld(); });
}

ModelDriver::~ModelDriver()
{
    ::close(eventFd_);
}

sim::ModemModel &ModelDriver::attach(int port, const sim::Behaviour &behaviour)
{
    auto modem = std::make_unique<Modem>(behaviour, clock_);
    modem->idle.setSingleShot(true);
    QObject::connect(&modem->idle, &ClockTimer::timeout, [this, port] { onIdle(port); });
    // Moving the pointer changes the owner, not the address, so the returned reference holds until
    // another attach() to this port replaces the modem.
    Modem &m = *modem;
    modems_[port] = std::move(modem);
    return m.model;
}

sim::ModemModel &ModelDriver::attachAt(const std::string &path, int key, const sim::Behaviour &behaviour)
{
    // open() looks devices up by the same resolved form, so two spellings that resolve alike reach
    // one modem.
    if (const std::string file = files::resolvedPath(path); !file.empty())
        files_[file] = key;
    return attach(key, behaviour);
}

sim::ModemModel &ModelDriver::model(int port)
{
    return modems_.at(port)->model;
}

namespace {

// For callers that want to own their driver: calls are passed on, and destroying the wrapper
// closes the port but leaves the ModelDriver, which must outlive it.
class BorrowedDriver final : public ComDriver {
public:
    explicit BorrowedDriver(ComDriver &d) : d_(d) {}
    ~BorrowedDriver() override { d_.close(); }
    OpenResult open(const std::string &device, const LineSettings &settings) override
    {
        return d_.open(device, settings);
    }
    void close() override { d_.close(); }
    bool isOpen() const override { return d_.isOpen(); }
    bool setBaud(int32_t baud) override { return d_.setBaud(baud); }
    int pollFd() const override { return d_.pollFd(); }
    IoResult read(uint8_t *buf, size_t max) override { return d_.read(buf, max); }
    IoResult write(const uint8_t *buf, size_t len) override { return d_.write(buf, len); }
    void flush(FlushQueue queue) override { d_.flush(queue); }
    size_t outputQueue() const override { return d_.outputQueue(); }
    DriverCaps caps() const override { return d_.caps(); }
    LineChanges takeLineChanges() override { return d_.takeLineChanges(); }
    ModemLines modemLines() const override { return d_.modemLines(); }

private:
    ComDriver &d_;
};

} // namespace

std::unique_ptr<ComDriver> ModelDriver::borrow()
{
    return std::make_unique<BorrowedDriver>(*this);
}

// `occurrence` counts from 1, as say() raises its counter before looking here: ("AT", 2, 500)
// delays the second answer to AT by 500 ms. Opening and closing the port do not restart the count.
void ModelDriver::setAnswerDelay(std::string_view cause, int occurrence, int64_t ms)
{
    delays_[{std::string(cause), occurrence}] = ms;
}

// `untilMs` is a moment on the nowMs() scale, not a duration. Without it write() starts no release
// timer, and the bytes wait in held_.
void ModelDriver::holdFirmwareOutput(std::optional<int64_t> untilMs)
{
    holdFirmware_ = true;
    holdUntilMs_ = untilMs;
}

// onEvent runs in the middle of whatever caused the event and may call unplug(), which is why
// feedModem(), write() and say() test unplugged_ after recording.
void ModelDriver::record(FarEndEvent::Kind kind, int port, std::string text, size_t count)
{
    events_.push_back({kind, nowMs(), port, std::move(text), count});
    if (onEvent)
        onEvent(events_.back());
}

PortMap ModelDriver::portMap()
{
    PortMap map;
    for (int n : comNumbers())
        map.pointAt(static_cast<unsigned>(n), deviceFor(n));
    return map;
}

OpenResult ModelDriver::open(const std::string &device, const LineSettings &)
{
    int port = 0;
    for (int n : comNumbers()) {
        if (deviceFor(n) == device)
            port = n;
    }
    if (const std::string file = files::resolvedPath(device); !file.empty() && files_.count(file))
        port = files_[file];
    // Recorded ahead of the checks, so a refused attempt shows up too; a device that matches
    // nothing appears as COM0.
    record(FarEndEvent::Kind::Open, port, "COM" + std::to_string(port));
    if (const auto refused = refused_.find(device); refused != refused_.end())
        return refused->second;
    if (modems_.count(port) == 0 || std::find(gone_.begin(), gone_.end(), port) != gone_.end())
        return OpenResult{OpenFailure::NoDevice, ENOENT, std::strerror(ENOENT)};
    if (std::find(busy_.begin(), busy_.end(), port) != busy_.end())
        return OpenResult{OpenFailure::Busy, EBUSY, std::strerror(EBUSY)};
    openPort_ = port;
    pending_.clear();
    lastReadyUs_ = 0;
    readable_.clear();
    held_.clear();
    signalReadable(false);
    return OpenResult{};
}

void ModelDriver::close()
{
    if (!isOpen())
        return;
    record(FarEndEvent::Kind::Close, openPort_, "COM" + std::to_string(openPort_));
    // Nobody listens any more: answers on their way are lost, and what the
    // device still held is discarded with the port.
    openPort_ = 0;
    // gone_ still lists the port, so opening it again gives NoDevice.
    unplugged_ = false;
    pending_.clear();
    deliver_.stop();
    readable_.clear();
    held_.clear();
    release_.stop();
    signalReadable(false);
}

bool ModelDriver::setBaud(int32_t)
{
    return isOpen();
}

void ModelDriver::unplug()
{
    if (!isOpen() || unplugged_)
        return;
    // Set before the event is recorded, so an onEvent that calls back finds the port dead.
    // openPort_ stays set until the caller, told by EIO, closes.
    unplugged_ = true;
    gone_.push_back(openPort_);
    record(FarEndEvent::Kind::Unplugged, openPort_, "COM" + std::to_string(openPort_));
    pending_.clear();
    deliver_.stop();
    readable_.clear();
    held_.clear();
    release_.stop();
    signalReadable(true); // a hang-up is readable for good
}

IoResult ModelDriver::read(uint8_t *buf, size_t max)
{
    if (unplugged_)
        return IoResult{0, EIO, true};
    const size_t n = std::min(max, readable_.size());
    std::memcpy(buf, readable_.data(), n);
    readable_.erase(0, n);
    // While bytes remain the eventfd stays raised: 10 bytes read 4 at a time take three reads.
    if (readable_.empty())
        signalReadable(false);
    return IoResult{n, 0, false};
}

void ModelDriver::flush(FlushQueue queue)
{
    // Clearing input would lower the hang-up signal, which has to stay raised.
    if (unplugged_)
        return;
    const bool input = queue != FlushQueue::Output;
    const bool output = queue != FlushQueue::Input;
    // Answers still in pending_ are not touched: they are on their way and arrive after the flush.
    if (input) {
        readable_.clear();
        signalReadable(false);
    }
    if (output)
        held_.clear(); // what the device held never reaches the modem
}

IoResult ModelDriver::write(const uint8_t *buf, size_t len)
{
    if (!isOpen() || unplugged_)
        return IoResult{0, EIO, true};
    size_t fed = 0;
    // Once something is held, later bytes must queue behind it or they would overtake it.
    if (held_.empty())
        fed = feedModem(buf, len);
    if (unplugged_)
        return IoResult{fed, 0, false}; // pulled out during this write: the rest never left
    if (fed < len) {
        // CTS is low: the device keeps the rest until the modem lets it go.
        held_.append(reinterpret_cast<const char *>(buf + fed), len - fed);
        record(FarEndEvent::Kind::Held, openPort_, std::string(), len - fed);
        // Started by the first held bytes: held at 4200 with a limit of 5000, they go after 800
        // ms; a limit already past gives 0.
        if (holdUntilMs_ && !release_.isActive())
            release_.start(static_cast<int>(std::max<int64_t>(0, *holdUntilMs_ - nowMs())));
    }
    // Held bytes count as written, since the device has accepted them.
    return IoResult{len, 0, false};
}

// Returns how many bytes the model took, fewer than `len` when firmware is held or the cable is
// pulled. Firmware bytes are counted in runs, and a run is recorded before a command or answer, so
// events keep the byte order: an answer on the 200th of 300 firmware bytes gives 200, the answer,
// then 100.
size_t ModelDriver::feedModem(const uint8_t *buf, size_t len)
{
    const int port = openPort_;
    sim::ModemModel &model = modems_.at(port)->model;
    size_t firmware = 0;
    const auto noteFirmware = [&] {
        if (firmware > 0)
            record(FarEndEvent::Kind::Firmware, port, std::string(), firmware);
        firmware = 0;
    };
    size_t i = 0;
    for (; i < len && !unplugged_; ++i) {
        // Read before feeding, because this very byte may end firmware mode and still belongs to
        // the firmware.
        const bool firmwareByte = model.mode() == sim::Mode::Firmware;
        if (firmwareByte && holdFirmware_)
            break;
        // A longer list after feed() means this byte completed a command, which becomes the cause
        // of the answer.
        const size_t commandsBefore = model.commands().size();
        const char c = static_cast<char>(buf[i]);
        const std::string out = model.feed(std::string_view(&c, 1), nowMs());
        if (firmwareByte)
            ++firmware;
        std::string cause;
        if (model.commands().size() > commandsBefore) {
            noteFirmware();
            cause = model.commands().back();
            record(FarEndEvent::Kind::Command, port, cause);
        } else if (firmwareByte) {
            cause = std::string(kVerdict);
        }
        if (!out.empty()) {
            noteFirmware();
            say(port, out, cause);
        }
    }
    noteFirmware();
    armIdle(port);
    return i;
}

void ModelDriver::releaseHeld()
{
    // Lifted first, or feedModem() would stop at the first firmware byte again.
    holdFirmware_ = false;
    const std::string bytes = std::move(held_);
    // A moved-from string has no guaranteed content, and write() feeds directly only when held_ is
    // empty.
    held_.clear();
    if (isOpen() && !bytes.empty())
        feedModem(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

void ModelDriver::say(int port, const std::string &bytes, const std::string &cause)
{
    int64_t delayMs = 0; // echoed characters come as they are typed
    if (!cause.empty()) {
        const int occurrence = ++said_[cause];
        record(FarEndEvent::Kind::Said, port, cause);
        const auto it = delays_.find({cause, occurrence});
        delayMs = it != delays_.end() ? it->second : defaultDelayMs_;
    }
    if (port != openPort_ || unplugged_)
        return; // said to a port nobody holds open, or over a cable pulled out
    // The modem sends one thing after the other: no answer overtakes another.
    const int64_t readyUs = std::max(clock_.micros() + delayMs * 1000, lastReadyUs_);
    // Delays can stretch: after an answer due at 300 ms, one given at 100 ms with a 50 ms delay
    // also waits until 300.
    lastReadyUs_ = readyUs;
    pending_.push_back({readyUs, bytes, cause});
    deliverDue();
}

void ModelDriver::deliverDue()
{
    const int64_t now = clock_.micros();
    bool any = false;
    while (!pending_.empty() && pending_.front().readyUs <= now) {
        // Taken out before Arrived is recorded, as an onEvent that unplugs clears pending_.
        const Answer answer = std::move(pending_.front());
        pending_.pop_front();
        readable_ += answer.bytes;
        any = true;
        if (!answer.cause.empty())
            record(FarEndEvent::Kind::Arrived, openPort_, answer.cause);
    }
    if (any)
        signalReadable(true);
    scheduleDelivery();
}

void ModelDriver::scheduleDelivery()
{
    if (pending_.empty()) {
        deliver_.stop();
        return;
    }
    const int64_t us = pending_.front().readyUs - clock_.micros();
    // Rounded up, 1500 µs to 2 ms: a timer firing early would find nothing due.
    deliver_.start(static_cast<int>((us + 999) / 1000));
}

void ModelDriver::armIdle(int port)
{
    Modem &m = *modems_.at(port);
    const std::optional<int64_t> deadline = m.model.nextDeadlineMs();
    if (!deadline)
        m.idle.stop();
    else
        m.idle.start(static_cast<int>(std::max<int64_t>(0, *deadline - nowMs())));
}

// Lets the model speak once its deadline passes, with no input needed. With the port closed, say()
// still records the answer but drops its bytes.
void ModelDriver::onIdle(int port)
{
    const std::string out = modems_.at(port)->model.poll(nowMs());
    if (!out.empty())
        say(port, out, std::string(kVerdict));
    armIdle(port);
}

void ModelDriver::signalReadable(bool on)
{
    // Keeps the eventfd counter at 0 or 1, so a single read is enough to lower it.
    if (on == signalled_)
        return;
    uint64_t value = 1;
    const ssize_t r = on ? ::write(eventFd_, &value, sizeof value) : ::read(eventFd_, &value, sizeof value);
    (void)r;
    signalled_ = on;
}

} // namespace vf::test
