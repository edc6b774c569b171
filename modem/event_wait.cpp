#include "event_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace vf {

namespace {
bool g_quit = false;
int g_waits = 0;
} // namespace

void waitForEvents(int maxMs)
{
    if (maxMs < 0)
        maxMs = 0;
    // A single-shot precise timer guarantees that WaitForMoreEvents returns by
    // the deadline even when nothing else happens.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(maxMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void requestQuit() { g_quit = true; }
bool quitRequested() { return g_quit; }
void clearQuitRequest() { g_quit = false; }
int activeWaits() { return g_waits; }

WaitScope::WaitScope() { ++g_waits; }
WaitScope::~WaitScope() { --g_waits; }

} // namespace vf
