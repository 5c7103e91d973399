#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

// Runs the GUI thread's events until `done` holds or `ms` have passed; true when it held.
// Deferred deletions run too, as they would in the client's event loop.
template <class Pred> bool WaitFor(Pred done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(2);
    }
}

// Runs the events for a while (to show that something does not happen).
inline void RunEventsFor(int ms)
{
    WaitFor([] { return false; }, ms);
}
