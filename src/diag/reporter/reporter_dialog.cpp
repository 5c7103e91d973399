#include "diag/reporter/reporter_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

namespace {

// Runs the box until it is answered or its time is up; the answer then is `onTimeout`.
int RunBox(QMessageBox& box, int timeoutMs, QMessageBox::StandardButton onTimeout)
{
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &box, [&box, onTimeout] { box.done(onTimeout); });
    timer.start(std::max(timeoutMs, 0));
    return box.exec();
}

} // namespace

bool DialogReporterUi::AskToSend(const std::string& question, const std::string& caption, int timeoutMs)
{
    if (m_fixed)
        return m_answer;
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(question),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return RunBox(box, timeoutMs, QMessageBox::No) == QMessageBox::Yes;
}

void DialogReporterUi::ShowMessage(const std::string& text, const std::string& caption, int timeoutMs)
{
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    RunBox(box, timeoutMs, QMessageBox::Ok);
}

bool PrepareDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string chosen = platform ? platform : "";
    for (const char* headless : {"offscreen", "minimal", "linuxfb", "vnc"})
        if (chosen.rfind(headless, 0) == 0)
            return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool named = (x11 && *x11) || (wayland && *wayland);
    if (!named)
        return false;
    // A display that cannot be reached falls back to the offscreen platform, which the caller
    // then takes as no display.
    const std::string first = !chosen.empty() ? chosen : (wayland && *wayland ? "wayland;xcb" : "xcb");
    ::setenv("QT_QPA_PLATFORM", (first + ";offscreen").c_str(), 1);
    return true;
}
