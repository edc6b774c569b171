#pragma once
// The status component: linked both ways with the transfer. The transfer
// sends it status reports (StatusDisplay); it reads the transfer's figures and
// forwards Cancel to it (ProtocolView). It owns the "Protocol Status" window,
// which is hidden between transfers rather than destroyed.
#include "upload/protocol_view.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace vf {

class TStandardDisplay;

class TApdProtocolStatus : public QObject, public StatusDisplay {
    Q_OBJECT
public:
    // `owner` (the main window) becomes the parent of the component and of
    // its window, which stays a window of its own. The window is created
    // here, hidden.
    explicit TApdProtocolStatus(QWidget *owner = nullptr);
    ~TApdProtocolStatus() override;

    // The transfer whose figures are shown. It must outlive its link: unlink
    // (nullptr) before destroying it while this component lives on.
    void setProtocol(ProtocolView *protocol);
    ProtocolView *protocol() const { return protocol_; }

    // first: link the window to the transfer, show it, then fill it.
    // last: hide it, nothing refreshed. Otherwise: refill it.
    void UpdateDisplay(bool first, bool last) override;
    void UpdateValues();

    // What the window's Cancel button does.
    void CancelClick();

    TStandardDisplay *display() const;

    void CreateDisplay();
    void DestroyDisplay();

private:
    QPointer<QWidget> owner_;
    ProtocolView *protocol_ = nullptr;
    QPointer<TStandardDisplay> display_;
};

} // namespace vf
