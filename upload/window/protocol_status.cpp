#include "protocol_status.h"

#include "status_window.h"

namespace vf {

TApdProtocolStatus::TApdProtocolStatus(QWidget *owner) : QObject(owner), owner_(owner)
{
    CreateDisplay();
}

TApdProtocolStatus::~TApdProtocolStatus()
{
    DestroyDisplay();
}

void TApdProtocolStatus::CreateDisplay()
{
    if (display_)
        return;
    display_ = new TStandardDisplay(owner_.data());
    display_->hide();
}

void TApdProtocolStatus::DestroyDisplay()
{
    // The owner may have taken the window with it already.
    delete display_.data();
    display_.clear();
}

void TApdProtocolStatus::setProtocol(ProtocolView *protocol)
{
    protocol_ = protocol;
    // A window still linked to the old transfer would cancel the wrong one.
    if (display_ && display_->protocol() && display_->protocol() != protocol)
        display_->setProtocol(protocol);
}

TStandardDisplay *TApdProtocolStatus::display() const
{
    return display_.data();
}

void TApdProtocolStatus::UpdateDisplay(bool first, bool last)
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
    UpdateValues();
}

void TApdProtocolStatus::UpdateValues()
{
    if (display_ && protocol_)
        display_->UpdateValues(*protocol_);
}

void TApdProtocolStatus::CancelClick()
{
    // The transfer ignores a cancel when none runs.
    if (protocol_)
        protocol_->CancelTransfer();
}

} // namespace vf
