#include "background_check.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "platform/errors.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace vf {

namespace {

// How often the progress is shown while the check runs, in real time.
constexpr int kProgressMs = 200;

} // namespace

std::shared_ptr<CheckedFirmware> checkInBackground(const std::string &path, FirmwareCheckOptions options,
                                                   WaitContext &waits, const std::function<void(uint64_t)> &progress)
{
    if (waits.quitRequested())
        return nullptr;
    // Without an event loop there is nothing to keep responsive.
    if (QCoreApplication::instance() == nullptr)
        return openCheckedFirmware(path, options);

    const WaitContext::Scope scope(waits);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<bool> done{false};
    options.stop = &stop;
    options.bytesRead = &bytesRead;
    std::shared_ptr<CheckedFirmware> checked;
    // Lives on this thread: the worker's last act posts an event to it,
    // which wakes the loop below.
    QObject waker;
    QTimer ticker;
    if (progress) {
        QObject::connect(&ticker, &QTimer::timeout, [&] { progress(bytesRead.load(std::memory_order_relaxed)); });
        ticker.start(kProgressMs);
    }
    std::thread worker;
    try {
        worker = std::thread([&] {
            checked = openCheckedFirmware(path, options);
            done.store(true);
            QMetaObject::invokeMethod(&waker, [] {}, Qt::QueuedConnection);
        });
    } catch (const std::system_error &e) {
        // Nothing was read: the run stops before the modem is touched, and
        // says why (a memory limit too low for one more thread).
        throw VfError("cannot start the firmware check's thread: " + e.code().message());
    }
    while (!done.load() && !waits.quitRequested())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    stop.store(true);
    worker.join();
    ticker.stop();
    if (checked->stopped)
        return nullptr;
    return checked;
}

} // namespace vf
