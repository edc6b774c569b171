/*
 * Blocks in a nested event loop that either a satisfied condition or the deadline ends.
 */
#include "log_wait.h"

#include "app/control/control_panel.h"

#include <QEventLoop>
#include <QTimer>

namespace vf::bench {

bool waitForLog(ControlPanel &panel, const std::function<bool()> &done, int timeoutMs)
{
    // Without this look, a condition that already holds would wait for another log line.
    if (done())
        return true;
    QEventLoop loop;
    // Queued: the handler that wrote the line finishes first.
    QObject::connect(&panel, &ControlPanel::eventAppended, &loop, [&] {
        QMetaObject::invokeMethod(&loop, [&] {
            if (done())
                loop.quit();
        }, Qt::QueuedConnection);
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    loop.exec();
    // Looks once more, so a condition met without a log line still counts at the deadline.
    return done();
}

} // namespace vf::bench
