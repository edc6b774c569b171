/*
 * Carries signals from the handlers' pipe into the event loop, where a notifier drains it and
 * emits the request as ordinary code.
 */
#include "close_signals.h"

#include "platform/process_signals.h"

#include <QSocketNotifier>

namespace vf {

CloseSignals::CloseSignals(QObject *parent) : QObject(parent)
{
    const int pipe = installCloseSignalHandlers();
    if (pipe < 0)
        return;
    notifier_ = new QSocketNotifier(pipe, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this, pipe] {
        if (const int signal = takeCloseSignals(pipe); signal != 0)
            emit requested(signal);
    });
}

CloseSignals::~CloseSignals()
{
    // A null notifier means installation failed, leaving nothing to remove.
    if (notifier_ != nullptr)
        removeCloseSignalHandlers();
}

} // namespace vf
