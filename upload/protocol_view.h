#pragma once
// What the status window reads from the transfer it is linked to, and the one
// thing it may ask of it (Cancel).
#include "transfer_progress.h"

namespace vf {

class ProtocolView {
public:
    virtual ~ProtocolView() = default;
    virtual const TransferProgress &progress() const = 0;
    // Characters waiting in the line's transmit queue (Q).
    virtual int transmitQueueCount() const = 0;
    virtual void cancelTransfer() = 0;
};

// Receiver of the transfer's status reports.
class StatusDisplay {
public:
    virtual ~StatusDisplay() = default;
    // first: the first report of a transfer; last: its last. Never both.
    virtual void updateDisplay(bool first, bool last) = 0;
};

} // namespace vf
