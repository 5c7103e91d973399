#pragma once

#include <functional>
#include <string_view>

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

// The page of every browser of the program: it asks its browser before each navigation.
class CBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    using BeforeNavigate = std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;

    explicit CBrowserPage(QObject* parent = nullptr);
    void SetBeforeNavigate(BeforeNavigate check) { m_beforeNavigate = std::move(check); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    BeforeNavigate m_beforeNavigate;
};

// The browser control of the tracking view and of the browser windows: a web view whose input
// passes the program's filter first (see input_filter.h), which can hand typed characters to
// the keyboard helper, and which asks its owner about navigations and new windows.
class CWebBrowser2 : public QWebEngineView {
    Q_OBJECT
public:
    // Answers whether a navigation may go on; false cancels it.
    using BeforeNavigate = CBrowserPage::BeforeNavigate;
    // The browser in which a page's new window opens, or null for none.
    using NewWindow = std::function<QWebEngineView*(QWebEnginePage::WebWindowType type)>;

    explicit CWebBrowser2(QWidget* parent = nullptr);
    ~CWebBrowser2() override;

    CBrowserPage* BrowserPage() const { return m_pPage; }

    void SetBeforeNavigate(BeforeNavigate check);
    void SetNewWindow(NewWindow create) { m_newWindow = std::move(create); }
    // Characters typed while the focus is in no text field of the page go on to the keyboard
    // helper after the page has had them. `pageTakesKeys`, when given and true, counts as
    // "in a text field" without looking.
    void SetTypingToKeyHelper(bool on, std::function<bool()> pageTakesKeys = {});

    // Navigates to an address of the program (GBK text).
    void Navigate(std::string_view gbkAddress);
    void Navigate(const QUrl& url);

    // The script that answers whether the focus is in a text field of the page (walking into
    // frames); exposed for tests.
    static const QString& FocusInTextFieldScript();

signals:
    // A typed character has been looked at: `toKeyHelper` tells whether it went to the
    // keyboard helper.
    void typedCharacterHandled(const QString& text, bool toKeyHelper);
    // The main frame's document has completed: once per document, with the document's own
    // address.
    void documentComplete(const QUrl& url);

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Watch(QObject* child);
    void OnTypedCharacter(const QString& text);
    void WatchForCompletion();
    void ClaimDocument();

    CBrowserPage* m_pPage = nullptr;
    NewWindow m_newWindow;
    bool m_bTypingToKeyHelper = false;
    std::function<bool()> m_pageTakesKeys;
    // The engine reports overlapping loads as one and can miss the end of the later one; this
    // timer looks for a completed, unreported document while a load may be outstanding.
    QTimer m_completionTimer;
    int m_nCompletionPolls = 0;
    // The page's renderer died and no load has started since: there is no document to report.
    bool m_bRendererGone = false;
};
