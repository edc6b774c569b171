/*
 * Joins the resize handler's pipe to the event loop: without a pipe no notifier is made and
 * `resized` never comes, and the destructor removes only a handler that this object installed.
 */
#include "resize_signals.h"

#include "platform/process_signals.h"

#include <QSocketNotifier>

namespace vf::cli {

ResizeSignals::ResizeSignals(QObject *parent) : QObject(parent)
{
    const int pipe = installResizeSignalHandler();
    if (pipe < 0)
        return;
    notifier_ = new QSocketNotifier(pipe, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this, pipe] {
        if (takeResizeSignals(pipe))
            emit resized();
    });
}

ResizeSignals::~ResizeSignals()
{
    if (notifier_ != nullptr)
        removeResizeSignalHandler();
}

} // namespace vf::cli
