#pragma once

#include <memory>

#include "login/login_logic.h"

class CLoginDlgV2View;
class CMainFrame;
class QApplication;
#include "diag/mini_dumper.h"

// The windowed client: single instance, the hub, the code table, the login on the link
// thread with its dialog, and after the first login the main frame, the tray icon and the
// tracking page. Returns the program's exit code.
// `crashAnswer`: what the crash reporter does about its question (--crash-report).
int RunWindowedClient(int argc, char** argv, CrashAnswer crashAnswer = CrashAnswer::Ask);

// The windowed client's parts in an application that runs already: RunWindowedClient builds
// one, tests drive one in their own application. The destructor takes the parts down in the
// reverse order of their making.
class WindowedClient {
public:
    explicit WindowedClient(QApplication& app, SessionTimings timings = {});
    ~WindowedClient();
    WindowedClient(const WindowedClient&) = delete;
    WindowedClient& operator=(const WindowedClient&) = delete;

    // False when another copy runs; that copy has then been asked to show itself.
    bool AcquireInstance();
    bool Start();

    CLoginDlgV2View& LoginView() const;
    // Null until the first login.
    CMainFrame* MainFrame() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
