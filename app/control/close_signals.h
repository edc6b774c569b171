#pragma once
// SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C, a terminal window closed or a
// session that ends) are a request to end the program, the same as the
// user's. The handlers write to a pipe (platform/process_signals.h); the
// event loop watches it and turns what comes into the `requested` signal.
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace vf {

class CloseSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for SIGTERM, SIGINT and SIGHUP; one instance per
    // process.
    explicit CloseSignals(QObject *parent = nullptr);
    ~CloseSignals() override;
    // False when the handlers could not be installed.
    bool installed() const { return notifier_ != nullptr; }

signals:
    // `signal`: SIGTERM, SIGINT or SIGHUP, the last that came.
    void requested(int signal);

private:
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace vf
