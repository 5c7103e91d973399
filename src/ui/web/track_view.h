#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QPointer>

#include "core/messages.h"
#include "ui/mainframe/view_commands.h"
#include "ui/web/web_browser.h"

class CPageOutput;
class CSettings;
class QWebEngineLoadingInfo;

// The addresses and values the tracking view uses, all from the settings (GBK texts).
struct TrackAddresses {
    std::string validate;   // template: %s user, %s token, %d build
    std::string mainPage;   // domain + WebMainUrl
    std::string openUrl;    // template: %s page to open
    std::string domain;     // the chosen domain
    std::string webMainUrl;
    std::string sessionToken;
    int32_t buildNumber = 0;
};
TrackAddresses TrackAddressesFromSettings(const CSettings& settings);

// What the tracking view needs of the rest of the program. Every hook is called on the GUI
// thread; an empty hook does nothing or answers "no".
struct TrackViewHooks {
    // The login logic's flags and user (it lives on the link thread; these are thread-safe).
    std::function<bool()> logined;
    std::function<std::string()> trimmedUser; // GBK, blanks cut at both ends
    std::function<void()> setWebValidated;
    std::function<bool()> popMsgSubscribed;
    std::function<void()> setPopMsgSubscribed;
    // Receives WMU_WEB_VALIDATE_FAILED (wParam 1): the login logic. It lives to the end of the
    // program, so a plain pointer does.
    QObject* loginLogic = nullptr;
    // The link: CMySocket::RequestPopMsgs and CMySocket::SubscribeIndexQuotes.
    std::function<void()> requestPopMsgs;
    std::function<void()> subscribeIndexQuotes;
    // The addresses at the time of use; empty: from CSettings::GetInstance().
    std::function<TrackAddresses()> addresses;
};

// The tracking view: the main window's web view of the service's tracking pages. It finishes
// the login on the web (validation page, then main page and the node requests), filters
// input like an application screen, hands typed characters to the keyboard helper, opens
// the links of pop-up messages and sends pages' new windows to the browser window.
//
// Posted messages: WMU_LINK_STATUS with wParam 2 loads the validation page; WMU_POPMSG_CLICKED
// with lParam the pop-up's number (popmsg_link.h) opens its link. When it goes away it posts
// WMU_BROWSER_CLOSED to the main frame. The frame's save and print commands reach it through
// IViewCommands.
class CDurEzadUredaView : public CWebBrowser2, public IViewCommands {
    Q_OBJECT
public:
    enum : uint32_t { WMU_IGNORED = WM_USER + 110 };
    enum : uintptr_t { LINK_STATUS_VALIDATE = 2, VALIDATE_FAILED_WPARAM = 1 };

    explicit CDurEzadUredaView(TrackViewHooks hooks, QWidget* parent = nullptr);
    ~CDurEzadUredaView() override;

    // The receiver of WMU_BROWSER_CLOSED. Found by itself when the view is first shown inside
    // the main frame; set it when the view lives elsewhere.
    void SetMainFrame(QObject* frame) { m_pMainFrame = frame; }

    // Loads the validation page when logged in.
    void LoadValidationPage();
    // WMU_POPMSG_CLICKED.
    void OpenPopMsgLink(intptr_t popMsgId);

    bool PageTakesKeys() const { return m_bPageTakesKeys; }

    // Save as (57603), print (57607), print directly (57608), print preview (57609).
    bool OnViewCommand(int command) override;
    CPageOutput* PageOutput() const { return m_pOutput; }

    // The script that reads the page's source text for the validation test; see the .cpp.
    static const QString& SourceTextScript();

signals:
    // The validation page was read: `succeeded` tells the outcome.
    void validationChecked(bool succeeded);

protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void OnMessage(const PostedMessage& msg);
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnDocumentComplete(const QUrl& url);
    void OnNavigateComplete(const QUrl& url);
    void CheckValidationSource();
    void OnValidationSource(const QVariant& source);
    // Gives the login the one answer of the current validation.
    void AnswerValidation(bool ok);
    void PostValidateFailed();
    void RequestPopMsgsOnce();
    void BringToFront();
    QWebEngineView* OnNewWindow();
    void OnRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int code);
    TrackAddresses Addresses() const;

    TrackViewHooks m_hooks;
    bool m_bPageTakesKeys = false;
    bool m_bShownOnce = false;
    bool m_bReloadAfterCrash = true;
    // The current validation has had its answer (success or one failure): a later signal of
    // the same load adds none.
    bool m_bValidationAnswered = true;
    QPointer<QObject> m_pMainFrame;
    CPageOutput* m_pOutput = nullptr;
};
