#include "transfer_status.h"

#include "status_window.h"

namespace vf {

TransferStatus::TransferStatus(QWidget *owner) : QObject(owner), owner_(owner)
{
    createDisplay();
}

TransferStatus::~TransferStatus()
{
    destroyDisplay();
}

void TransferStatus::createDisplay()
{
    if (display_)
        return;
    display_ = new StatusWindow(owner_.data());
    display_->hide();
}

void TransferStatus::destroyDisplay()
{
    // The owner may have taken the window with it already.
    delete display_.data();
    display_.clear();
}

void TransferStatus::setProtocol(ProtocolView *protocol)
{
    protocol_ = protocol;
    // A window still linked to the old transfer would cancel the wrong one.
    if (display_ && display_->protocol() && display_->protocol() != protocol)
        display_->setProtocol(protocol);
}

StatusWindow *TransferStatus::display() const
{
    return display_.data();
}

void TransferStatus::updateDisplay(bool first, bool last)
{
    if (!display_)
        return;
    if (first) {
        display_->setProtocol(protocol_);
        display_->showCentred();
    }
    if (last) {
        display_->hide();
        return;
    }
    updateValues();
}

void TransferStatus::updateValues()
{
    if (display_ && protocol_)
        display_->updateValues(*protocol_);
}

void TransferStatus::onCancel()
{
    // The transfer ignores a cancel when none runs.
    if (protocol_)
        protocol_->cancelTransfer();
}

} // namespace vf
