#pragma once
// The one serial line of the system (the port component ApdComPort1): its
// settings, an 8192-character receive buffer and transmit queue kept in user
// space (a pseudo-terminal cannot report its kernel queue), the dispatch
// passes that move characters between the driver and those queues, and the
// trace and dispatch log hooks.
#include "byte_ring.h"
#include "line_recorder.h"
#include "platform/com_driver.h"
#include "platform/tick_source.h"
#include "upload/transfer_line.h"

#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;
class QTimer;

namespace vf {

class SerialLine final : public TransferLine {
    Q_OBJECT
public:
    static constexpr int kInSize = 8192;         // receive buffer, characters
    static constexpr int kOutSize = 8192;        // transmit queue, characters
    static constexpr int kDispatchPeriodMs = 50; // the line's own dispatch timer
    // Receive flow control: RTS drops when the driver's queue holds 7372
    // characters and rises again at 818. The kernel's tty layer applies its
    // own thresholds with CRTSCTS; these are the component's settings.
    static constexpr int kBufferFull = 7372;
    static constexpr int kBufferResume = 818;

    explicit SerialLine(std::unique_ptr<ComDriver> driver = makeSystemDriver(),
                        TickSource &ticks = systemTicks(), QObject *parent = nullptr);
    ~SerialLine() override;

    // --- the operations the system uses ---
    void SetPortNumber(uint16_t number);
    void OpenPort();
    void ClosePort();
    void SetPortSpeed(int32_t bitsPerSecond);
    void SendText(std::string_view text);
    int WaitForReplies(std::string_view list, int32_t limitTicks, bool yield = true,
                       bool ignoreCase = true, char separator = '^');

    uint16_t ComNumber() const { return comNumber_; }
    int32_t Baud() const { return baud_; }
    bool isOpen() const { return open_; }
    bool hungUp() const { return hungUp_; }
    LineRecorder &recorder() { return recorder_; }
    TickSource &ticks() const { return ticks_; }
    // What the last failed open found (for explaining a port to the user).
    const OpenResult &lastOpenFailure() const { return lastOpenFailure_; }
    std::string devicePath() const { return devicePathForPort(comNumber_); }

    // --- the receive buffer ---
    int rxCount() const { return static_cast<int>(rx_.size()); }
    // Takes the oldest received character (recorded in the trace).
    bool takeChar(uint8_t &c);
    // One dispatch pass; `forced` passes run even while dispatching is blocked.
    void dispatchPass(bool forced);

    // --- TransferLine ---
    int txCapacity() const override { return kOutSize; }
    int txCount() const override { return static_cast<int>(tx_.size()); }
    size_t putBlock(const uint8_t *data, size_t len) override;
    void flushTx() override;
    void flushRx() override;
    int32_t baud() const override { return baud_; }
    int bitsPerChar() const override { return settings_.dataBits + 2 + (settings_.parity != 'N' ? 1 : 0); }
    bool canWatch() const override { return open_; }
    int writeFailure() const override { return writeFailure_; }

private:
    void onReadable();
    void onWritable();
    void readDriver();
    void feedDriver();
    void noteHangup(int err);
    void armReadNotifier();
    void releasePort();

    std::unique_ptr<ComDriver> driver_;
    TickSource &ticks_;
    LineRecorder recorder_;
    LineSettings settings_;
    uint16_t comNumber_ = 1;
    int32_t baud_ = 115200;
    bool open_ = false;
    bool hungUp_ = false;
    int writeFailure_ = 0;
    bool dispatchBlocked_ = false;
    OpenResult lastOpenFailure_;
    ByteRing<kInSize> rx_;
    ByteRing<kOutSize> tx_;
    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    QTimer *dispatchTimer_ = nullptr;
};

} // namespace vf
