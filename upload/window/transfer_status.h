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

class StatusWindow;

class TransferStatus : public QObject, public StatusDisplay {
    Q_OBJECT
public:
    // `owner` (the main window) becomes the parent of the component and of
    // its window, which stays a window of its own. The window is created
    // here, hidden.
    explicit TransferStatus(QWidget *owner = nullptr);
    ~TransferStatus() override;

    // The transfer whose figures are shown. It must outlive its link: unlink
    // (nullptr) before destroying it while this component lives on.
    void setProtocol(ProtocolView *protocol);
    ProtocolView *protocol() const { return protocol_; }

    // first: link the window to the transfer, show it, then fill it.
    // last: hide it, nothing refreshed. Otherwise: refill it.
    void updateDisplay(bool first, bool last) override;
    void updateValues();

    // What the window's Cancel button does.
    void onCancel();

    StatusWindow *display() const;

    void createDisplay();
    void destroyDisplay();

private:
    QPointer<QWidget> owner_;
    ProtocolView *protocol_ = nullptr;
    QPointer<StatusWindow> display_;
};

} // namespace vf
