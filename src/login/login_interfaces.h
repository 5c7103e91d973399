#pragma once

#include <cstdint>
#include <string>

#include "link/status_text.h"

// Control ids of the login dialog, used by the logic to name what the view changes.
enum LoginControlId : int {
    IDC_USER = 1000,
    IDC_PASSWORD = 1001,
    IDC_LOGIN = 1003,
    IDC_REMEMBER = 1019,
    IDC_AUTORUN = 1020,
    IDC_WANGTONG = 1023,
    IDC_PROXY = 1024,
    IDC_ANONYMOUS = 1060,
};

enum LoginBitmapId : int {
    IDB_LOGIN = 356,
    IDB_ANONYMOUS = 357,
    IDB_LOGIN_BUSY = 358,
};

// The values of the dialog's input controls (texts in GBK). The view sends them with every user action
// ("pull the controls into the members"); the logic sends them back when it pushes its
// members into the controls.
struct LoginControls {
    std::string regName;  // box 1000
    std::string password; // box 1001
    bool remember = false;
    bool autoRun = false;
    bool wangTong = false;
    bool useProxy = false;
};

// What the login logic needs of its view: the dialog's widgets on the GUI thread, or the
// console of the headless client. Calls come from the link thread; an implementation that
// owns widgets posts them to the GUI thread, and none of them may block the caller.
class ILoginView {
public:
    virtual ~ILoginView() = default;
    virtual void ShowDialog(bool show) = 0;
    // A message box with an OK button (UTF-8 text).
    virtual void ShowMessage(const std::string& text) = 0;
    // A balloon hint at a box (UTF-8 text).
    virtual void ShowHint(int controlId, const std::string& text) = 0;
    virtual void FocusControl(int controlId) = 0;
    virtual void EnableControl(int controlId, bool enable) = 0;
    virtual void ShowControl(int controlId, bool show) = 0;
    virtual void SetLoginBitmap(int bitmapId) = 0;
    virtual void PushControls(const LoginControls& controls) = 0;
    virtual void StopTrayBlinking() = 0;
    // The login is over for this run: the program ends when no main window exists.
    virtual void EndLoginThread() = 0;
};

// What the login logic needs of the main frame (GUI thread); none of it blocks the caller.
class IMainWindowLink {
public:
    virtual ~IMainWindowLink() = default;
    virtual bool MainWindowExists() const = 0;
    virtual void ShowMainWindow(bool show) = 0;
    // Makes the dialog a child of the main frame, or detaches it.
    virtual void AttachDialog(bool attach) = 0;
    // WMU_SHOW_LINK_STATE with the pane's state in wParam.
    virtual void PostShowLinkState(LinkPaneState state) = 0;
    // The link pane shows `state` (carried over to the frame's thread).
    virtual void RefreshLinkPane(LinkPaneState state) = 0;
    // Asks the tracking view, when it exists, to load the validation page.
    virtual void PostValidateToTrackView() = 0;
    virtual bool QuoteListOpen() const = 0;
};

// What the login logic needs of the settings.
class ISessionSettings {
public:
    virtual ~ISessionSettings() = default;
    virtual bool Load() = 0;
    virtual bool SelectServer() = 0;
    virtual bool NextServer(bool skipTried) = 0;
    virtual void NextDomain() = 0;
    virtual std::string ServerAddress() const = 0;
    virtual int32_t ServerPort() const = 0;
    virtual bool UseProxy() const = 0;
    virtual bool WangTongUser() const = 0;
    virtual void SetFlags(bool wangTong, bool useProxy) = 0;
};
