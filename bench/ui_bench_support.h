#pragma once

// Pieces shared by the widget benchmarks (bench/ui_*.cpp): an offscreen QApplication, the
// thread's CPU clock, and waiting until a widget has painted.

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

// ThreadCpuSeconds: painting on the offscreen platform runs on the GUI thread too.
#include "cpu_clock.h"

inline void UseOffscreenPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}


inline double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) : m_widget(w) { w->installEventFilter(this); }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    int Count() const { return m_count; }

    // Runs the pending events until a paint beyond `before` arrived; false after `ms`.
    bool WaitPast(int before, int ms = 2000) const
    {
        QElapsedTimer t;
        t.start();
        while (m_count <= before) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (t.elapsed() > ms)
                return false;
        }
        return true;
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    QWidget* m_widget;
    int m_count = 0;
};
