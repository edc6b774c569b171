#pragma once
// A terminal that changed its size (SIGWINCH, a window resized): the handler
// writes to a pipe (platform/process_signals.h); the event loop watches it
// and turns what comes into the `resized` signal, so that lines drawn in
// place are drawn again at the new width.
#include <QObject>

class QSocketNotifier;

namespace vf::cli {

class ResizeSignals final : public QObject {
    Q_OBJECT
public:
    explicit ResizeSignals(QObject *parent = nullptr);
    ~ResizeSignals() override;

signals:
    void resized();

private:
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace vf::cli
