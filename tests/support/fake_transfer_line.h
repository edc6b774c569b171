#pragma once
// A serial line double for transfer engine tests: it records every block the
// engine hands over as a block of its own, holds its transmit queue until the
// test drains it, and can fail its writes or refuse to be watched.
#include "modem/transfer_line.h"

#include <cerrno>
#include <string>
#include <vector>

namespace vf::test {

class FakeTransferLine : public TransferLine {
    Q_OBJECT
public:
    using TransferLine::TransferLine;

    int txCapacity() const override { return capacity_; }
    int txCount() const override { return queued_; }
    int txWaiting() const override { return inDevice_ ? 0 : queued_; }
    // Takes what fits, records it as one block; nothing once writes failed.
    size_t putBlock(const uint8_t *data, size_t len) override;
    void flushTx() override;
    void flushRx() override;
    std::string peekReceived() const override { return rxBuffer_; }
    int32_t baud() const override { return baud_; }
    int bitsPerChar() const override { return bitsPerChar_; }
    bool canWatch() const override { return canWatch_; }
    int writeFailure() const override { return writeFailure_; }

    // Test controls.
    void setCapacity(int chars) { capacity_ = chars; }
    // Characters of earlier output still waiting (the queue is held until drain()).
    void setQueued(int chars) { queued_ = chars; }
    // What is queued has reached the device (txWaiting() is 0), though the
    // wire still owes it until drain().
    void setInDevice(bool on) { inDevice_ = on; }
    // The queue empties now: emits transmitQueueEmpty() when it held anything.
    void drain();
    // Each block leaves at once: putBlock() emits transmitQueueEmpty() from inside.
    void setDrainInstantly(bool on) { drainInstantly_ = on; }
    // The device goes away: writeFailure() becomes `err`, writeFailed() is emitted.
    void failWrites(int err = EIO);
    void clearFailure() { writeFailure_ = 0; }
    void setCanWatch(bool on) { canWatch_ = on; }
    void setBaud(int32_t bps) { baud_ = bps; }
    void setBitsPerChar(int bits) { bitsPerChar_ = bits; }
    // Characters the modem has sent that nobody has read yet.
    void receive(const std::string &chars)
    {
        rxBuffer_ += chars;
        emit received();
    }
    const std::string &rxBuffer() const { return rxBuffer_; }

    // What the engine did to the line.
    const std::vector<std::vector<uint8_t>> &blocks() const { return blocks_; }
    std::vector<uint8_t> sentBytes() const; // all blocks joined
    int txFlushes() const { return txFlushes_; }
    int rxFlushes() const { return rxFlushes_; }
    void clearRecord();

private:
    int capacity_ = 8192;
    int queued_ = 0;
    bool inDevice_ = false;
    bool drainInstantly_ = false;
    int writeFailure_ = 0;
    bool canWatch_ = true;
    int32_t baud_ = 115200;
    int bitsPerChar_ = 10;
    std::string rxBuffer_;
    std::vector<std::vector<uint8_t>> blocks_;
    int txFlushes_ = 0;
    int rxFlushes_ = 0;
};

} // namespace vf::test
