#include "ui/web/web_browser.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include "ui/web/input_filter.h"
#include "ui/web/web_key_helper.h"
#include "ui/web/web_rules.h"

namespace {

const QUrl kBlankUrl(QStringLiteral("about:blank"));

constexpr int kCompletionPollMs = 150;
// About half a minute of looking after the last load event.
constexpr int kMaxCompletionPolls = 200;

// Marks the current document as reported and answers its address; "" when it was reported
// before, null while it is not complete. The mark lives in the document's own (isolated)
// script world, so each new document starts unmarked.
const QString kClaimDocumentScript = QStringLiteral(R"JS((function () {
  if (document.readyState !== 'complete') return null;
  if (window.__quorvexReported) return '';
  window.__quorvexReported = true;
  return document.URL;
})())JS");

} // namespace

CBrowserPage::CBrowserPage(QObject* parent) : QWebEnginePage(parent)
{
}

bool CBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (m_beforeNavigate && !m_beforeNavigate(url, type, isMainFrame))
        return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

CWebBrowser2::CWebBrowser2(QWidget* parent) : QWebEngineView(parent)
{
    m_pPage = new CBrowserPage(this);
    setPage(m_pPage);
    // The service's pages open their own windows with script.
    m_pPage->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    setContextMenuPolicy(Qt::NoContextMenu);
    for (QObject* child : children())
        Watch(child);

    m_completionTimer.setInterval(kCompletionPollMs);
    connect(&m_completionTimer, &QTimer::timeout, this, [this] {
        if (++m_nCompletionPolls > kMaxCompletionPolls) {
            m_completionTimer.stop();
            return;
        }
        if (!m_pPage->isLoading())
            ClaimDocument();
    });
    connect(m_pPage, &QWebEnginePage::renderProcessTerminated, this, [this] {
        m_bRendererGone = true;
        m_completionTimer.stop();
    });
    connect(m_pPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            m_bRendererGone = false;
        WatchForCompletion();
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
            ClaimDocument();
    });
    connect(m_pPage, &QWebEnginePage::urlChanged, this, [this] { WatchForCompletion(); });
}

CWebBrowser2::~CWebBrowser2() = default;

void CWebBrowser2::SetBeforeNavigate(BeforeNavigate check)
{
    m_pPage->SetBeforeNavigate(std::move(check));
}

void CWebBrowser2::SetTypingToKeyHelper(bool on, std::function<bool()> pageTakesKeys)
{
    m_bTypingToKeyHelper = on;
    m_pageTakesKeys = std::move(pageTakesKeys);
}

void CWebBrowser2::Navigate(std::string_view gbkAddress)
{
    Navigate(WebAddressToUrl(gbkAddress));
}

void CWebBrowser2::Navigate(const QUrl& url)
{
    m_pPage->load(url);
    WatchForCompletion();
}

void CWebBrowser2::WatchForCompletion()
{
    if (m_bRendererGone)
        return;
    m_nCompletionPolls = 0;
    if (!m_completionTimer.isActive())
        m_completionTimer.start();
}

void CWebBrowser2::ClaimDocument()
{
    if (m_bRendererGone)
        return;
    QPointer<CWebBrowser2> self(this);
    m_pPage->runJavaScript(kClaimDocumentScript, QWebEngineScript::ApplicationWorld,
                           [self](const QVariant& result) {
                               if (self == nullptr || result.typeId() != QMetaType::QString)
                                   return;
                               const QString url = result.toString();
                               // The document is complete (reported now or before); with
                               // nothing newer loading there is nothing left to look for.
                               if (!self->m_pPage->isLoading())
                                   self->m_completionTimer.stop();
                               if (url.isEmpty())
                                   return;
                               // The empty document a browser starts with is no page of its
                               // own; a blank page counts only when it was asked for.
                               const QUrl done(url);
                               if (done == kBlankUrl && self->m_pPage->url() != kBlankUrl)
                                   return;
                               emit self->documentComplete(done);
                           });
}

QWebEngineView* CWebBrowser2::createWindow(QWebEnginePage::WebWindowType type)
{
    return m_newWindow ? m_newWindow(type) : nullptr;
}

void CWebBrowser2::contextMenuEvent(QContextMenuEvent* event)
{
    // The page has no context menu.
    event->accept();
}

bool CWebBrowser2::event(QEvent* event)
{
    // The engine puts its input widget in as a child and replaces it when the page's
    // renderer changes; each one gets the filter.
    if (event->type() == QEvent::ChildAdded)
        Watch(static_cast<QChildEvent*>(event)->child());
    else if (event->type() == QEvent::ChildRemoved)
        static_cast<QChildEvent*>(event)->child()->removeEventFilter(this);
    return QWebEngineView::event(event);
}

void CWebBrowser2::Watch(QObject* child)
{
    if (child != nullptr && child->isWidgetType())
        child->installEventFilter(this);
}

bool CWebBrowser2::eventFilter(QObject* watched, QEvent* event)
{
    // Only the browser's own input widgets are filtered: not windows it owns (browser windows
    // are its children too), and not an input widget that moved to another browser (a page
    // opened as a new window may start under its opener).
    if (watched->parent() != this || static_cast<QWidget*>(watched)->isWindow()) {
        watched->removeEventFilter(this);
        return QWebEngineView::eventFilter(watched, event);
    }
    switch (DecideBrowserInput(DescribeInput(*event))) {
    case InputVerdict::Drop:
        // An accepted shortcut override keeps the program's shortcuts from taking the key.
        event->accept();
        return true;
    case InputVerdict::TypedCharacter:
        if (m_bTypingToKeyHelper) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            // The page gets the key first; the look at its focus follows.
            QMetaObject::invokeMethod(this, [this, text] { OnTypedCharacter(text); },
                                      Qt::QueuedConnection);
        }
        break;
    case InputVerdict::Pass: break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void CWebBrowser2::OnTypedCharacter(const QString& text)
{
    if (m_pageTakesKeys && m_pageTakesKeys()) {
        emit typedCharacterHandled(text, false);
        return;
    }
    QPointer<CWebBrowser2> self(this);
    m_pPage->runJavaScript(FocusInTextFieldScript(), QWebEngineScript::ApplicationWorld,
                           [self, text](const QVariant& inTextField) {
                               if (self == nullptr)
                                   return;
                               // No answer (no document) counts as "not in a text field".
                               const bool toHelper = !inTextField.toBool();
                               emit self->typedCharacterHandled(text, toHelper);
                               // The helper runs modally: not from inside the engine's callback.
                               if (toHelper)
                                   QMetaObject::invokeMethod(
                                       self, [self, text] { WebKeyHelperShow(self, text); },
                                       Qt::QueuedConnection);
                           });
}

const QString& CWebBrowser2::FocusInTextFieldScript()
{
    // From the document's active element into the active element of each frame inside it;
    // a frame whose document cannot be reached (none, or another site's) ends the walk with
    // "not in a text field".
    static const QString script = QStringLiteral(R"JS((function () {
  function textEditable(e) {
    if (!e) return false;
    if (e.isContentEditable) return true;
    var tag = e.tagName;
    if (tag === 'TEXTAREA') return !e.readOnly && !e.disabled;
    if (tag !== 'INPUT') return false;
    var type = (e.type || 'text').toLowerCase();
    var textTypes = ['text', 'search', 'url', 'tel', 'email', 'password', 'number',
                     'date', 'datetime-local', 'month', 'week', 'time'];
    if (textTypes.indexOf(type) < 0) return false;
    return !e.readOnly && !e.disabled;
  }
  try {
    var el = document.activeElement;
    while (el && (el.tagName === 'FRAME' || el.tagName === 'IFRAME')) {
      var inner = null;
      try { inner = el.contentDocument; } catch (x) { inner = null; }
      if (!inner) return false;
      el = inner.activeElement;
    }
    return textEditable(el);
  } catch (x) {
    return false;
  }
})())JS");
    return script;
}
