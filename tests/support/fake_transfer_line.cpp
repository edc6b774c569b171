/*
 * Keeps the transmit queue as a mere count in queued_ beside the recorded blocks, so a test
 * decides when the queue runs empty and the signal goes out.
 */
#include "fake_transfer_line.h"

#include <algorithm>

namespace vf::test {

size_t FakeTransferLine::putBlock(const uint8_t *data, size_t len)
{
    if (writeFailure_ != 0)
        return 0;
    // setQueued() may exceed capacity_; without the clamp the negative difference would turn into
    // a huge size_t.
    const size_t room = static_cast<size_t>(std::max(0, capacity_ - queued_));
    const size_t take = std::min(len, room);
    if (take == 0)
        return 0;
    blocks_.emplace_back(data, data + take);
    queued_ += static_cast<int>(take);
    if (drainInstantly_) {
        // Zeroed before the signal, so a slot that calls putBlock() again finds the whole
        // capacity.
        queued_ = 0;
        emit transmitQueueEmpty();
    }
    return take;
}

void FakeTransferLine::flushTx()
{
    ++txFlushes_;
    queued_ = 0;
}

void FakeTransferLine::flushRx()
{
    ++rxFlushes_;
    rxBuffer_.clear();
}

void FakeTransferLine::drain()
{
    if (queued_ == 0)
        return;
    queued_ = 0;
    emit transmitQueueEmpty();
}

void FakeTransferLine::failWrites(int err)
{
    writeFailure_ = err;
    emit writeFailed();
}

std::vector<uint8_t> FakeTransferLine::sentBytes() const
{
    std::vector<uint8_t> all;
    for (const auto &block : blocks_)
        all.insert(all.end(), block.begin(), block.end());
    return all;
}

void FakeTransferLine::clearRecord()
{
    blocks_.clear();
    txFlushes_ = 0;
    rxFlushes_ = 0;
}

} // namespace vf::test
