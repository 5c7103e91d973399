#pragma once

// Pieces shared by the widget benchmarks (bench/ui_*.cpp): an offscreen QApplication, the
// thread's CPU clock, a program folder with a code table, a quote panel in a window of its own,
// and waiting until a widget has painted.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include "bench_shares.h"
// ThreadCpuSeconds: painting on the offscreen platform runs on the GUI thread too.
#include "cpu_clock.h"
#include "ui/ui_fonts.h"

// The application of a widget benchmark: on the offscreen platform unless QT_QPA_PLATFORM
// names another, with the client's fallback fonts for Chinese text.
class BenchApplication : public QApplication {
public:
    BenchApplication(int& argc, char** argv) : QApplication(OffscreenUnlessSet(argc), argv)
    {
        InstallChineseFontFallback(*this);
    }

private:
    // Runs before QApplication's constructor, which picks the platform.
    static int& OffscreenUnlessSet(int& argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
};

// Makes `dir` the client's program folder (QUORVEX_PROGRAM_DIR) whose Data/cod.db holds
// `shares`, as the quote lists load it; false when the database could not be written.
inline bool UseProgramFolder(const std::string& dir, const std::vector<bench::Share>& shares)
{
    std::filesystem::create_directories(dir + "/Data");
    if (!bench::WriteCodeDatabase(dir + "/Data/cod.db", shares))
        return false;
    qputenv("QUORVEX_PROGRAM_DIR", dir.c_str());
    return true;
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

// A quote panel alone in a 1,400 x 900 window (a maximised list on a common screen), shown and
// painted once, with its grid's paints counted. The counter goes before the window.
template <class Panel>
struct ShownPanel {
    std::unique_ptr<QWidget> window;
    Panel* panel = nullptr; // owned by the window
    std::unique_ptr<PaintCounter> paints;

    // `make` builds the panel as a child of the window it is given.
    template <class Make>
    void Show(Make make)
    {
        window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        panel = make(window.get());
        panel->setGeometry(0, 0, 1400, 900);
        window->show();
        paints = std::make_unique<PaintCounter>(panel->Grid()->viewport());
        paints->WaitPast(0);
    }
};
