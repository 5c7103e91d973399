#include "diag/reporter/reporter_dialog.h"

#include <cstdlib>
#include <cstring>

#include <QMessageBox>
#include <QString>

bool DialogReporterUi::AskToSend(const std::string& question, const std::string& caption)
{
    const auto answer = QMessageBox::question(nullptr, QString::fromStdString(caption),
                                              QString::fromStdString(question),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return answer == QMessageBox::Yes;
}

void DialogReporterUi::ShowMessage(const std::string& text, const std::string& caption)
{
    QMessageBox::warning(nullptr, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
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
