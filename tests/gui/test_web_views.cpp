/*
 * Runs the tracking view, the browser windows and the main frame on the real web engine against a
 * loopback HTTP server. A test shows a view, drives it by navigation, posted messages or key and
 * mouse events, and waits in the event loop for the outcome. The view's hooks lead back into the
 * fixture, so its session state, message list and typing records, with the server's request log,
 * are what the tests compare. Checks that nothing happened have no event to wait for and run the
 * loop for a fixed time instead.
 */
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineLoadingInfo>

#include "config/service_addresses.h"
#include "core/messages.h"
#include "gui_wait.h"
#include "ui/mainframe/main_frame.h"
#include "ui/web/ie_dlg.h"
#include "ui/web/ie_manager.h"
#include "ui/web/ie_new_dlg.h"
#include "ui/web/popmsg_link.h"
#include "ui/web/track_view.h"
#include "ui/web/web_key_helper.h"
#include "ui/web/web_rules.h"
#include "web_engine_support.h"

namespace {

// The limit for waits that depend on the engine loading a page, running a script or passing on a
// key.
constexpr int kLoadMs = 20000;
// Letters of both cases, so a token changed to one case on its way would fail the comparison.
const char kToken[] = "0123456789abcdef0123456789ABCDEF";
// With ?x= behind it the main page is recognised only through this text, as the built-in page name
// counts only at the very end of an address.
const char kWebMainUrl[] = "Nuvaro/Track3/Default.aspx";

// The tests fill this by position as body, type, status and delay, so a new field belongs at the
// end.
struct Page {
    QByteArray body;
    QByteArray type = "text/html; charset=utf-8";
    int status = 200;
    int delayMs = 0; // the answer waits this long
};

// A small HTTP server on loopback: one answer per connection, pages by path (the query is
// not looked at), every request target recorded.
class PageServer : public QObject {
public:
    PageServer()
    {
        // One signal can stand for several waiting connections, so they are taken until none is
        // left.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                // A request may arrive in several pieces. The buffer collects them for this one
                // connection and lives as long as the lambda that holds it.
                auto buffer = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] { OnRead(s, *buffer); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    // Port 0 lets the system choose a free port, so Base() and Url() give usable addresses only
    // after this has succeeded.
    bool Start() { return m_server.listen(QHostAddress::LocalHost, 0); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/"; }
    // Base() ends with a slash and target begins with one; the + 1 skips the second.
    QUrl Url(const char* target) const { return QUrl(QString::fromStdString(Base()) + QLatin1String(target + 1)); }

    // Replaces a page already set for the path. An answer waiting out its delay is not affected,
    // because it was built when its request came in.
    void Set(const QByteArray& path, Page page) { m_pages[path] = std::move(page); }

    // Request targets (path and query, as sent) whose path is `path`.
    std::vector<QByteArray> Requests(const QByteArray& path) const
    {
        std::vector<QByteArray> out;
        for (const QByteArray& t : m_targets) {
            if (t.split('?').front() == path)
                out.push_back(t);
        }
        return out;
    }
    int Count(const QByteArray& path) const { return static_cast<int>(Requests(path).size()); }
    // Compares the whole target with its query, where Count() and Requests() go by the path alone.
    bool Saw(const QByteArray& target) const
    {
        for (const QByteArray& t : m_targets) {
            if (t == target)
                return true;
        }
        return false;
    }

private:
    // Collects bytes until the blank line that ends the headers, then records the target and
    // answers after the page's delay. A request body is not read.
    void OnRead(QTcpSocket* s, QByteArray& buffer)
    {
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The request line is method, target and version, so GET /a?x=1 HTTP/1.1 gives /a?x=1 as
        // the second part. A line with fewer than two parts counts as a request for the root.
        const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QByteArray target = line.size() >= 2 ? line[1] : QByteArray("/");
        // Recorded before the delay, so a test can see that a slow page was asked for while its
        // answer is still pending.
        m_targets.push_back(target);
        const auto it = m_pages.find(target.split('?').front());
        const Page page = it != m_pages.end() ? it->second : Page{"not found", "text/plain", 404};
        // no-store makes the engine ask again on each load; a cached page would leave the request
        // counts too low. The length is that of the body in bytes, which lets the engine know when
        // the page is complete.
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(page.status)
            + (page.status == 200 ? " OK" : " Not Found") + "\r\nContent-Type: " + page.type
            + "\r\nContent-Length: " + QByteArray::number(page.body.size())
            + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page.body;
        // Emptied so that later bytes on this connection are not read together with the request
        // already answered.
        buffer.clear();
        // The engine may drop the connection during the delay, and the socket then deletes itself.
        // The QPointer becomes null in that case, where a plain pointer would dangle.
        QPointer<QTcpSocket> socket(s);
        QTimer::singleShot(page.delayMs, this, [socket, answer] {
            if (socket == nullptr)
                return;
            socket->write(answer);
            // Qt closes the connection only after the written bytes have gone out, so the answer
            // is not cut short.
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    std::map<QByteArray, Page> m_pages;
    std::vector<QByteArray> m_targets;
};

// The login logic's side: the messages it is sent.
class LoginMessages : public MessageReceiver {
public:
    // Message id and wParam in order of arrival; ValidateFailures() counts from this.
    std::vector<std::pair<uint32_t, uintptr_t>> received;

protected:
    void OnMessage(const PostedMessage& msg) override { received.emplace_back(msg.id(), msg.wParam()); }
};

// The state the tracking view reads and sets in the login logic and the link.
struct Session {
    // True from the start, so a view validates as soon as it is shown. Tests of plain browsing set
    // it to false before they create the view.
    bool logined = true;
    // Holds a blank, a + and an &, which reach the server unchanged only if the name is escaped.
    std::string user = "\xD5\xC5 \xC8\xFD+&"; // GBK of 张 三+&
    bool webValidated = false;
    // Set by the view through its hook, and cleared by a test to stand for a new login.
    bool popMsgSubscribed = false;
    int popMsgRequests = 0;
    int indexRequests = 0;
};

// Counts the completed documents of a browser by path.
class LoadWatch {
public:
    // Counts from its creation on, so it has to exist before the navigation it is to see. Paths
    // are kept without their query.
    explicit LoadWatch(CWebBrowser2* view)
    {
        m_conn = QObject::connect(view, &CWebBrowser2::documentComplete,
                                  [this](const QUrl& url) { ++m_counts[url.path()]; });
    }
    // The lambda holds this, and the browser usually outlives the watch, so the connection has to
    // end here.
    ~LoadWatch() { QObject::disconnect(m_conn); }
    // Waits until more than `after` documents at `path` have completed.
    bool WaitFor(const char* path, int after)
    {
        // The leading :: is needed, since the plain name would find this member function. The
        // count must exceed after: 0 waits for the first document, 1 for the second, and a Count()
        // taken before a navigation waits for the next one.
        return ::WaitFor([&] { return m_counts[QLatin1String(path)] > after; }, kLoadMs);
    }
    int Count(const char* path) { return m_counts[QLatin1String(path)]; }

private:
    std::map<QString, int> m_counts;
    QMetaObject::Connection m_conn;
};

// The browser shows the page at `path`, completely loaded.
bool Shows(QWebEngineView* view, const char* path)
{
    // The address can change before the page is complete, so both are asked.
    return view->url().path() == QLatin1String(path) && !view->page()->isLoading();
}

// Makes the engine's delayed answer look like a return value by running the event loop until the
// callback has come. If none comes within the limit, an invalid QVariant is returned, which reads
// as an empty string or false.
QVariant RunJs(QWebEngineView* view, const QString& script)
{
    // Shared with the callback, which may still run after this function has given up waiting; a
    // local variable would be gone by then.
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    view->page()->runJavaScript(script, [result](const QVariant& v) { *result = {true, v}; });
    WaitFor([&] { return result->first; }, kLoadMs);
    return result->second;
}

// Gives the page the keyboard focus and waits until its document has it.
bool FocusPage(QWebEngineView* view)
{
    view->window()->activateWindow();
    // The engine takes its input in an inner widget, which the view names as its focus proxy.
    // Key() and Click() choose their target in the same way.
    QWidget* input = view->focusProxy() != nullptr ? view->focusProxy() : view;
    input->setFocus();
    return WaitFor([&] {
        // Asked for again on each round, because a request made before the window is active may
        // not take hold.
        input->setFocus();
        return RunJs(view, QStringLiteral("document.hasFocus()")).toBool();
    }, kLoadMs);
}

// A key as the window system delivers it: shortcut override, press, release.
void Key(QWebEngineView* view, int key, Qt::KeyboardModifiers mods, const QString& text = {})
{
    // All three events go straight to the input widget, one after the other, whatever became of
    // the one before. The filter thus meets a key in each of its stages.
    QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view;
    QKeyEvent over(QEvent::ShortcutOverride, key, mods, text);
    QCoreApplication::sendEvent(target, &over);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QCoreApplication::sendEvent(target, &release);
}

// The point is in the input widget's own coordinates. The press lists the button as held and the
// release does not, as with a real mouse.
void Click(QWebEngineView* view, QPoint at, Qt::MouseButton button, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view;
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, button, button, mods);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, button, Qt::NoButton, mods);
    QCoreApplication::sendEvent(target, &release);
}

// A pop-up message window as the tracking view sees it.
struct TestPopup : IPopMsgWindow {
    bool exists = true;
    bool closed = false;
    std::string url;
    int closeRequests = 0;
    bool Exists() const override { return exists; }
    bool Closed() const override { return closed; }
    std::string ForMoreUrl() const override { return url; }
    // Only counts and leaves closed as it is, so a test sees exactly how often the view asked.
    void PostClose() override { ++closeRequests; }
};

// Holds all that the view's hooks and signal handlers write to. They capture the fixture, so the
// view and its windows have to go before these members do, which TearDown sees to.
class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp here and the test body does not run, but TearDown still does, so
        // it has to cope with a view and a frame that were never made.
        if (!EngineInstalled())
            GTEST_SKIP() << "the web engine's helper process is not installed";
        ASSERT_TRUE(server.Start());
        // A good answer by default; tests that need a refusal or an error replace this page.
        server.Set("/Nuvaro/UserCenter/Validate.aspx", {"Succeed|ok", "text/plain"});
        server.Set("/Nuvaro/Track3/Default.aspx", {"<html><head><title>main</title></head><body>main</body></html>"});
        server.Set("/Nuvaro/Message/Message.aspx", {"<html><body>message</body></html>"});
        // The input box sits in a frame from the same server, so scripts of the outer page may
        // reach into it.
        server.Set("/typing.html", {"<html><body><p>background</p>"
                                    "<iframe id='f' src='/inner.html' width='300' height='80'></iframe>"
                                    "</body></html>"});
        server.Set("/inner.html", {"<html><body><input id='i'></body></html>"});
        // The picker is loaded as a frame inside the search page, so its load comes while the
        // search page is the one shown.
        server.Set("/Paper_search.aspx", {"<html><body><p>search</p>"
                                          "<iframe src='/My97DatePicker.htm'></iframe></body></html>"});
        server.Set("/My97DatePicker.htm", {"<html><body>picker</body></html>"});
        // The page logs the input that reaches it. The link covers the top left 200 x 100, so a
        // click at 50,50 hits it and one at 400,300 hits the empty background.
        server.Set("/keys.html", {"<html><body style='margin:0'><script>"
                                  "window.log = [];"
                                  "document.addEventListener('keydown', function (e) {"
                                  "  log.push('key:' + e.key + (e.ctrlKey ? '+ctrl' : '')); });"
                                  "document.addEventListener('mousedown', function (e) {"
                                  "  log.push('down:' + e.button); });"
                                  "document.addEventListener('contextmenu', function () { log.push('menu'); });"
                                  "</script><a id='l' href='/target.html' style='display:block;"
                                  "position:absolute;left:0;top:0;width:200px;height:100px'>link</a>"
                                  "</body></html>"});
        server.Set("/target.html", {"<html><body>target</body></html>"});
        server.Set("/opener.html", {"<html><head><title>opener</title></head><body>opener</body></html>"});
        server.Set("/child.html", {"<html><head><title>child</title></head><body>child</body></html>"});
        server.Set("/links.html", {"<html><body><a id='reg' href='/register/signup.aspx'>register</a>"
                                   "<a id='web' href='/page.aspx?openclient=1'>client</a></body></html>"});
        server.Set("/register/signup.aspx", {"<html><body>register</body></html>"});
        // Records the request instead of opening the keyboard helper. It captures the fixture,
        // which is why TearDown puts an empty function in its place.
        SetWebKeyHelper([this](QWidget* parent, const QString& text) { helper.emplace_back(parent, text); });
    }

    void TearDown() override
    {
        // The browser windows go before the view, because the single browser window is a child of
        // it and would otherwise be deleted along with it.
        CIEManager::GetInstance().Shutdown();
        CIEDlg::DestroyInstance();
        view.reset();
        frame.reset();
        SetWebKeyHelper({});
        // Lets deletions and messages still queued run while the server and the session exist.
        RunEventsFor(20);
    }

    TrackAddresses Addresses() const
    {
        // validateDomain moves only the validation page. The other addresses keep coming from the
        // server, so a test can break the login and still see whether anything else was requested.
        const ServiceAddresses s = BuildDomainAddresses(validateDomain.empty() ? server.Base() : validateDomain,
                                                        kWebMainUrl, true);
        const ServiceAddresses real = BuildDomainAddresses(server.Base(), kWebMainUrl, true);
        TrackAddresses a;
        a.validate = s.validate;
        a.mainPage = real.mainPage;
        a.openUrl = real.openUrl;
        a.domain = server.Base();
        a.webMainUrl = kWebMainUrl;
        a.sessionToken = kToken;
        a.buildNumber = 1234;
        return a;
    }

    // The caller takes the new view over: ShowView() keeps it in view, the frame tests give it to
    // the frame.
    CDurEzadUredaView* NewView()
    {
        TrackViewHooks h;
        h.logined = [this] { return session.logined; };
        h.trimmedUser = [this] { return session.user; };
        h.setWebValidated = [this] { session.webValidated = true; };
        h.popMsgSubscribed = [this] { return session.popMsgSubscribed; };
        h.setPopMsgSubscribed = [this] { session.popMsgSubscribed = true; };
        h.loginLogic = &loginMessages;
        h.requestPopMsgs = [this] { ++session.popMsgRequests; };
        h.subscribeIndexQuotes = [this] { ++session.indexRequests; };
        // Asked through a hook, so the addresses are put together at the time of the call and not
        // when the view is made.
        h.addresses = [this] { return Addresses(); };
        auto* v = new CDurEzadUredaView(std::move(h));
        // Both handlers are tied to the sender alone and end when the view is deleted.
        QObject::connect(v, &CDurEzadUredaView::validationChecked, [this](bool ok) { validations.push_back(ok); });
        QObject::connect(v, &CWebBrowser2::typedCharacterHandled, [this](const QString& text, bool toHelper) {
            typed.emplace_back(text, toHelper);
        });
        return v;
    }

    // A tracking view on its own, shown (logged out unless the test says otherwise).
    CDurEzadUredaView* ShowView()
    {
        // Session values that matter at the first showing must be set before this call, since a
        // logged-in view starts validating once it is shown.
        view.reset(NewView());
        view->resize(800, 600);
        view->show();
        return view.get();
    }

    int ValidateFailures() const
    {
        int n = 0;
        // The comparison counts as 0 or 1. Only messages with the value 1 are added; the same id
        // with another value is left out.
        for (const auto& [id, w] : loginMessages.received)
            n += id == WMU_WEB_VALIDATE_FAILED && w == 1;
        return n;
    }

    PageServer server;
    std::string validateDomain; // where the validation page is asked for; empty: the server
    Session session;
    LoginMessages loginMessages;
    // One entry for each validation answer, true for success.
    std::vector<bool> validations;
    // The typed character, and whether it went to the helper (true) or stayed with the page
    // (false).
    std::vector<std::pair<QString, bool>> typed;
    std::vector<std::pair<QWidget*, QString>> helper;
    // Used for a view on its own; in the frame tests it stays null.
    std::unique_ptr<CDurEzadUredaView> view;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(WebViewTest, ValidationSucceedsThenMainPageAndRequestsOncePerLogin)
{
    frame = std::make_unique<CMainFrame>(MainFrameHooks{});
    CDurEzadUredaView* v = NewView();
    // Connected before the frame is shown, so the first load can't be missed.
    LoadWatch loads(v);
    frame->AddTrackingView(v);
    // This time and the one read after the request enclose the moment the address was built. The x
    // value is in whole seconds and must lie between them, both ends included.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    frame->show();

    // First shown: it is the frame's tracking view and loads the validation page by itself.
    ASSERT_TRUE(WaitFor([&] { return server.Count("/Nuvaro/Track3/Default.aspx") == 1; }, kLoadMs));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(frame->TrackView(), v);
    EXPECT_EQ(CIEManager::GetInstance().TrackView(), v);

    const std::vector<QByteArray> validate = server.Requests("/Nuvaro/UserCenter/Validate.aspx");
    ASSERT_EQ(validate.size(), 1u);
    // The query is kept escaped, because the name is GBK and may be turned back only as bytes.
    // Decoding it as text would lose them.
    const QUrlQuery q(QString::fromLatin1(validate[0].mid(validate[0].indexOf('?') + 1)));
    EXPECT_EQ(QByteArray::fromPercentEncoding(q.queryItemValue("UserName", QUrl::FullyEncoded).toLatin1()).toStdString(),
              session.user);
    EXPECT_EQ(q.queryItemValue("Validate").toStdString(), kToken);
    EXPECT_EQ(q.queryItemValue("Version"), QStringLiteral("1234"));

    const QByteArray main = server.Requests("/Nuvaro/Track3/Default.aspx").front();
    ASSERT_TRUE(main.startsWith("/Nuvaro/Track3/Default.aspx?x="));
    const qint64 x = main.mid(main.indexOf('=') + 1).toLongLong();
    EXPECT_GE(x, before);
    EXPECT_LE(x, after);
    EXPECT_TRUE(session.webValidated);
    EXPECT_EQ(session.popMsgRequests, 1);
    EXPECT_EQ(session.indexRequests, 1);
    ASSERT_TRUE(loads.WaitFor("/Nuvaro/Track3/Default.aspx", 0));

    // The main page again in the same login: no second request for the pop-up nodes.
    const int n = loads.Count("/Nuvaro/Track3/Default.aspx");
    // This is the second request for the page, so the new login further down waits for a count of
    // 3.
    v->Navigate(server.Url("/Nuvaro/Track3/Default.aspx"));
    ASSERT_TRUE(loads.WaitFor("/Nuvaro/Track3/Default.aspx", n));
    // A second pop-up request would have come with the completed page; the pause gives a late one
    // time to show.
    RunEventsFor(100);
    EXPECT_EQ(session.popMsgRequests, 1);

    // A new login (the flag cleared) and the session control's message: everything again.
    session.popMsgSubscribed = false;
    PostMessage(v, WMU_LINK_STATUS, CDurEzadUredaView::LINK_STATUS_VALIDATE);
    ASSERT_TRUE(WaitFor([&] { return server.Count("/Nuvaro/Track3/Default.aspx") == 3; }, kLoadMs));
    EXPECT_EQ(session.popMsgRequests, 2);
    EXPECT_EQ(session.indexRequests, 2);
    EXPECT_EQ(ValidateFailures(), 0);

    // Other link states and the ignored message do nothing.
    PostMessage(v, WMU_LINK_STATUS, 4);
    PostMessage(v, CDurEzadUredaView::WMU_IGNORED);
    RunEventsFor(300);
    // Still the two validations of the two logins.
    EXPECT_EQ(server.Count("/Nuvaro/UserCenter/Validate.aspx"), 2);
}

TEST_F(WebViewTest, ValidationWhileAnotherPageIsStillLoading)
{
    // The main page is slow: the next login's validation starts while it still loads.
    server.Set("/Nuvaro/Track3/Default.aspx", {"<html><body>main</body></html>", "text/html", 200, 1500});
    // The login is on by default, so showing the view starts the first validation, which succeeds
    // with the page from SetUp.
    CDurEzadUredaView* v = ShowView();
    ASSERT_TRUE(WaitFor([&] { return validations.size() == 1; }, kLoadMs));
    ASSERT_TRUE(WaitFor([&] { return server.Count("/Nuvaro/Track3/Default.aspx") == 1; }, kLoadMs));
    // The request is in the log but its answer waits 1500 ms, so the main page is caught in the
    // middle of loading.
    ASSERT_TRUE(v->page()->isLoading());
    // Changed only after the first validation has passed, so the second one is told apart by its
    // answer.
    server.Set("/Nuvaro/UserCenter/Validate.aspx", {"Failed", "text/plain"});
    PostMessage(v, WMU_LINK_STATUS, CDurEzadUredaView::LINK_STATUS_VALIDATE);
    ASSERT_TRUE(WaitFor([&] { return validations.size() == 2; }, kLoadMs));
    // The main page load that is broken off must not be taken for an answer: the second entry
    // belongs to the new validation page.
    EXPECT_FALSE(validations[1]);
    ASSERT_TRUE(WaitFor([&] { return ValidateFailures() == 1; }));
}

TEST_F(WebViewTest, ValidationAnswers)
{
    // status stands last with a default, so rows for ordinary answers leave it out.
    struct Case {
        const char* body;
        const char* type;
        bool ok;
        int status = 200;
    };
    // An error status is one failure, not one for the load and another for its body; a double
    // answer would show up as the next case's count being off.
    const Case cases[] = {
        {"Succeed", "text/plain", true},
        {"Succeed\r\nuser=1", "text/plain", true},
        {" Succeed", "text/plain", false},
        {"Failed", "text/plain", false},
        {"Failed", "text/plain", false, 404},
        {"Succeed", "text/plain", false, 500},
        {"", "text/plain", false},
        {"Succeed", "text/html", true},
        {"Succeed<br>welcome", "text/html", true},
        {"<b>Succeed</b>", "text/html", false},
        {"<html><head><title>t</title></head><body>Succeed</body></html>", "text/html", false},
        {"<!-- x -->Succeed", "text/html", false},
    };
    CDurEzadUredaView* v = ShowView();
    // In the HTML rows the source decides, not what the page shows: a bold Succeed or one after a
    // title looks the same on screen and still fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        server.Set("/Nuvaro/UserCenter/Validate.aspx", {c.body, c.type, c.status});
        // Cleared as a new login would be. Otherwise a success after the first would not ask for
        // the pop-ups again, and the expected count of 1 would not be met.
        session.popMsgSubscribed = false;
        session.popMsgRequests = 0;
        // The lists grow over all the cases, so each case is measured against the numbers from
        // before its own message.
        const size_t checked = validations.size();
        const int failures = ValidateFailures();
        PostMessage(v, WMU_LINK_STATUS, CDurEzadUredaView::LINK_STATUS_VALIDATE);
        ASSERT_TRUE(WaitFor([&] { return validations.size() > checked; }, kLoadMs));
        EXPECT_EQ(validations.back(), c.ok);
        // The failure reaches the login logic as a message of its own and may come after the
        // signal, so it is waited for separately.
        ASSERT_TRUE(WaitFor([&] { return ValidateFailures() == failures + (c.ok ? 0 : 1); }));
        EXPECT_EQ(session.popMsgRequests, c.ok ? 1 : 0);
        // The untitled answer is named after its address, token and all: not a caption.
        EXPECT_FALSE(v->windowTitle().contains(QStringLiteral("Validate="))) << v->windowTitle().toStdString();
    }
}

TEST_F(WebViewTest, ValidationPageThatCannotLoadFailsTheLogin)
{
    // Listening and closing again yields a port that was free a moment ago and now has no
    // listener, so a connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    validateDomain = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/";
    closed.close();
    session.logined = true;
    ShowView();
    ASSERT_TRUE(WaitFor([&] { return ValidateFailures() == 1; }, kLoadMs));
    // A failed load must leave the session untouched: neither validated nor subscribed to the
    // index quotes.
    EXPECT_FALSE(session.webValidated);
    EXPECT_EQ(session.indexRequests, 0);
}

TEST_F(WebViewTest, NothingIsValidatedWithoutALogin)
{
    session.logined = false;
    CDurEzadUredaView* v = ShowView();
    PostMessage(v, WMU_LINK_STATUS, CDurEzadUredaView::LINK_STATUS_VALIDATE);
    // Both triggers, the first showing and the link message, get time to send a request that must
    // not come.
    RunEventsFor(500);
    EXPECT_EQ(server.Count("/Nuvaro/UserCenter/Validate.aspx"), 0);
}

TEST_F(WebViewTest, TypingGoesToTheHelperOnlyOutsideTextFields)
{
    session.logined = false;
    CDurEzadUredaView* v = ShowView();
    LoadWatch loads(v);
    v->Navigate(server.Url("/typing.html"));
    ASSERT_TRUE(loads.WaitFor("/typing.html", 0));
    ASSERT_TRUE(FocusPage(v));

    // On the page's background: the helper opens with the letter, over the view.
    Key(v, Qt::Key_A, Qt::NoModifier, "a");
    ASSERT_TRUE(WaitFor([&] { return typed.size() == 1; }, kLoadMs));
    EXPECT_TRUE(typed[0].second);
    // The signal tells where the character went, and the helper call is waited for on its own.
    ASSERT_TRUE(WaitFor([&] { return helper.size() == 1; }));
    EXPECT_EQ(helper[0].first, v);
    EXPECT_EQ(helper[0].second, QStringLiteral("a"));

    // In an input box of an inner frame: the letter goes to the box only.
    EXPECT_EQ(RunJs(v, "var f = document.getElementById('f');"
                       "f.contentDocument.getElementById('i').focus(); document.activeElement.tagName")
                  .toString(),
              QStringLiteral("IFRAME"));
    // The same kind of key as before. Only the focus inside the inner frame differs, so the
    // frame's document has to be looked at too, not just the outer one.
    Key(v, Qt::Key_B, Qt::NoModifier, "b");
    ASSERT_TRUE(WaitFor([&] { return typed.size() == 2; }, kLoadMs));
    EXPECT_FALSE(typed[1].second);
    RunEventsFor(50);
    EXPECT_EQ(helper.size(), 1u);
    EXPECT_EQ(RunJs(v, "document.getElementById('f').contentDocument.getElementById('i').value").toString(),
              QStringLiteral("b"));

    // Esc and Enter never reach the helper; back on the background a digit does.
    EXPECT_EQ(RunJs(v, "document.activeElement.blur(); document.activeElement.tagName").toString(),
              QStringLiteral("BODY"));
    // Both keys carry control characters and don't count as typing. The digit sent after them is
    // the third entry, which shows that they added none.
    Key(v, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    Key(v, Qt::Key_Return, Qt::NoModifier, "\r");
    Key(v, Qt::Key_6, Qt::NoModifier, "6");
    ASSERT_TRUE(WaitFor([&] { return typed.size() == 3; }, kLoadMs));
    ASSERT_TRUE(WaitFor([&] { return helper.size() == 2; }));
    EXPECT_EQ(helper[1].second, QStringLiteral("6"));
}

TEST_F(WebViewTest, PaperSearchPageKeepsTheKeysAlsoWithItsDatePicker)
{
    session.logined = false;
    CDurEzadUredaView* v = ShowView();
    LoadWatch loads(v);
    v->Navigate(server.Url("/Paper_search.aspx?id=1"));
    ASSERT_TRUE(loads.WaitFor("/Paper_search.aspx", 0));
    // The picker has been asked for by now, and its load must not end the state set by the search
    // page around it.
    ASSERT_TRUE(WaitFor([&] { return server.Count("/My97DatePicker.htm") == 1; }));
    EXPECT_TRUE(v->PageTakesKeys());
    ASSERT_TRUE(FocusPage(v));
    Key(v, Qt::Key_X, Qt::NoModifier, "x");
    ASSERT_TRUE(WaitFor([&] { return typed.size() == 1; }, kLoadMs));
    // No text field has the focus here, yet the character stays with the page, because the page
    // takes the keys.
    EXPECT_FALSE(typed[0].second);
    RunEventsFor(50);
    EXPECT_TRUE(helper.empty());

    v->Navigate(server.Url("/typing.html"));
    ASSERT_TRUE(loads.WaitFor("/typing.html", 0));
    // The state belongs to the page shown, so it ends with the next ordinary page.
    EXPECT_FALSE(v->PageTakesKeys());
}

TEST_F(WebViewTest, BrowserShortcutsContextMenuAndShiftClicksAreDropped)
{
    session.logined = false;
    CDurEzadUredaView* v = ShowView();
    LoadWatch loads(v);
    v->Navigate(server.Url("/keys.html"));
    ASSERT_TRUE(loads.WaitFor("/keys.html", 0));
    ASSERT_TRUE(FocusPage(v));

    // These keys and clicks are all to be dropped. Had one got through, it would show as a log
    // entry, a reload, a followed link or a new window.
    Key(v, Qt::Key_C, Qt::ControlModifier, "\x03");
    Key(v, Qt::Key_P, Qt::ControlModifier, "\x10");
    Key(v, Qt::Key_F5, Qt::NoModifier);
    Key(v, Qt::Key_F5, Qt::ControlModifier);
    Click(v, QPoint(400, 300), Qt::RightButton);
    Click(v, QPoint(50, 50), Qt::LeftButton, Qt::ShiftModifier);
    Click(v, QPoint(50, 50), Qt::LeftButton, Qt::ControlModifier);
    // What passes the filter reaches the page: the log shows that the others were seen by nobody.
    Key(v, Qt::Key_Q, Qt::NoModifier, "q");
    Click(v, QPoint(400, 300), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] {
        return RunJs(v, "log.join(',')").toString() == QStringLiteral("key:q,down:0");
    }, kLoadMs)) << RunJs(v, "log.join(',')").toString().toStdString();
    // A reload or a new window would start late, so the counts below are read only after a pause.
    RunEventsFor(300);
    EXPECT_EQ(server.Count("/keys.html"), 1);
    EXPECT_EQ(server.Count("/target.html"), 0);
    EXPECT_EQ(CIEDlg::Instance(), nullptr);
    EXPECT_EQ(v->url().path(), QStringLiteral("/keys.html"));

    // A plain click on the same link follows it.
    Click(v, QPoint(50, 50), Qt::LeftButton);
    ASSERT_TRUE(loads.WaitFor("/target.html", 0));
}

TEST_F(WebViewTest, NewWindowsOpenInTheBrowserWindowsAndCloseFromScript)
{
    session.logined = false;
    CDurEzadUredaView* v = ShowView();
    LoadWatch loads(v);
    v->Navigate(server.Url("/opener.html"));
    ASSERT_TRUE(loads.WaitFor("/opener.html", 0));

    // From the tracking view: the browser window, owned by the view.
    RunJs(v, "window.open('/child.html'); 1");
    ASSERT_TRUE(WaitFor([&] {
        CIEDlg* d = CIEDlg::Instance();
        return d != nullptr && d->isVisible() && Shows(d->Browser(), "/child.html");
    }, kLoadMs));
    CIEDlg* dlg = CIEDlg::Instance();
    EXPECT_EQ(dlg->parentWidget(), v);
    // The single browser window is kept apart from the manager's list, which holds only the
    // new-window ones.
    EXPECT_TRUE(CIEManager::GetInstance().Windows().empty());
    ASSERT_TRUE(WaitFor([&] { return dlg->windowTitle() == QStringLiteral("child"); }, kLoadMs));

    // From the browser window: a new-window browser window; from that one: a further one.
    RunJs(dlg->Browser(), "window.open('/opener.html'); 1");
    ASSERT_TRUE(WaitFor([&] {
        const auto w = CIEManager::GetInstance().Windows();
        return w.size() == 1 && w[0]->isVisible() && Shows(w[0]->Browser(), "/opener.html");
    }, kLoadMs));
    // The list is in the order of opening: this first window keeps index 0 when the next one is
    // added.
    CIENewDlg* first = CIEManager::GetInstance().Windows()[0];
    // Typing in a new-window browser window stays with its page.
    ASSERT_TRUE(FocusPage(first->Browser()));
    Key(first->Browser(), Qt::Key_K, Qt::NoModifier, "k");
    RunEventsFor(300);
    EXPECT_TRUE(helper.empty());
    // The closing 1 gives the script a plain number as its result instead of the window object.
    RunJs(first->Browser(), "window.open('/child.html'); 1");
    ASSERT_TRUE(WaitFor([&] {
        const auto w = CIEManager::GetInstance().Windows();
        return w.size() == 2 && w[1]->isVisible() && Shows(w[1]->Browser(), "/child.html");
    }, kLoadMs)) << CIEManager::GetInstance().Windows().size() << " "
                 << (CIEManager::GetInstance().Windows().size() > 1 ? CIEManager::GetInstance().Windows()[1]->isVisible() : -1)
                 << " " << (CIEManager::GetInstance().Windows().size() > 1 ? CIEManager::GetInstance().Windows()[1]->Browser()->url().toString().toStdString() : "");

    // The page closes its window: a new-window one ends, and the next request deletes it.
    RunJs(first->Browser(), "window.close(); 1");
    ASSERT_TRUE(WaitFor([&] { return first->Closed() && !first->isVisible(); }, kLoadMs));
    // Lets the test notice the deletion. From here on first may point to a deleted window and must
    // not be used.
    QPointer<CIENewDlg> gone(first);
    RunJs(dlg->Browser(), "window.open('/child.html'); 1");
    // Two are left because one window was removed and one added: the earlier child window and the
    // new one.
    ASSERT_TRUE(WaitFor([&] { return gone == nullptr && CIEManager::GetInstance().Windows().size() == 2; }, kLoadMs));

    // The browser window only hides, and comes back with the next page.
    RunJs(dlg->Browser(), "window.close(); 1");
    ASSERT_TRUE(WaitFor([&] { return dlg->Closed() && !dlg->isVisible(); }, kLoadMs));
    EXPECT_EQ(dlg->Browser()->url(), QUrl("about:blank"));
    dlg->ShowUrl(server.Base() + "opener.html");
    ASSERT_TRUE(WaitFor([&] { return dlg->isVisible() && Shows(dlg->Browser(), "/opener.html"); },
                        kLoadMs));
    EXPECT_FALSE(dlg->Closed());

    // Hiding or closing the main frame closes every new-window browser window.
    CIEManager::GetInstance().CloseAll();
    // A window that has ended can stay in the list until the next request, so those still listed
    // are asked for their state.
    for (CIENewDlg* w : CIEManager::GetInstance().Windows()) {
        EXPECT_TRUE(w->Closed());
        EXPECT_FALSE(w->isVisible());
    }
}

TEST_F(WebViewTest, BrowserWindowClosesByTheCloseBoxAndShowsAgain)
{
    session.logined = false;
    ShowView();
    // Instance() only reports the window and may give null, while GetInstance() makes it if
    // needed. It starts hidden.
    CIEDlg* dlg = CIEDlg::GetInstance();
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->isVisible());
    dlg->ShowUrl(server.Base() + "child.html");
    ASSERT_TRUE(WaitFor([&] { return dlg->isVisible() && Shows(dlg->Browser(), "/child.html"); },
                        kLoadMs));

    // Typing on its page opens the keyboard helper over it.
    ASSERT_TRUE(FocusPage(dlg->Browser()));
    Key(dlg->Browser(), Qt::Key_Z, Qt::NoModifier, "z");
    ASSERT_TRUE(WaitFor([&] { return helper.size() == 1; }, kLoadMs));
    EXPECT_EQ(helper[0].first, dlg->Browser());
    EXPECT_EQ(helper[0].second, QStringLiteral("z"));

    // A page other than a message page: placed by the rule on this screen.
    const QRect work = dlg->screen()->availableGeometry();
    // The same sum as in the placement rule: a work area at 0 that is 1280 wide gives 1022, and
    // 1022 * 3 / 5 is 613 in whole numbers.
    const int width = std::min(kBrowserMaxWidth, work.x() + work.width());
    EXPECT_EQ(dlg->frameGeometry().width(), width);
    EXPECT_EQ(dlg->frameGeometry().height(), width * 3 / 5);

    dlg->close();
    ASSERT_TRUE(WaitFor([&] { return !dlg->isVisible(); }, kLoadMs));
    EXPECT_TRUE(dlg->Closed());
    // Closing only hides the window. The same object stays and is used for the next page.
    EXPECT_EQ(CIEDlg::Instance(), dlg);

    // A message page: 800 x 600.
    dlg->ShowUrl(server.Base() + "Nuvaro/Message/Message.aspx?id=2");
    // The size is fixed when the window shows, before the page has arrived, so the request is
    // waited for afterwards.
    ASSERT_TRUE(WaitFor([&] { return dlg->isVisible() && !dlg->Closed(); }, kLoadMs));
    EXPECT_EQ(dlg->frameGeometry().size(), QSize(800, 600));
    ASSERT_TRUE(WaitFor([&] { return server.Saw("/Nuvaro/Message/Message.aspx?id=2"); }, kLoadMs));
}

// Stands in for the system browser. Qt calls the slot by its name, so the class needs its
// meta-object, and with it the moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(WebViewTest, RegisterPagesOpenInTheSystemBrowser)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
    // Removes the handler on every way out, also when an ASSERT leaves the test early: a
    // shared_ptr with a deleter runs it even for a null pointer. Declared after catcher, so it
    // runs before the catcher is destroyed.
    const std::shared_ptr<void> unset(nullptr, [](void*) { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
    session.logined = false;
    ShowView();
    CIEDlg* dlg = CIEDlg::GetInstance();
    LoadWatch loads(dlg->Browser());

    // Sent to the window directly: the window does not even show.
    dlg->ShowUrl(server.Base() + "register/signup.aspx");
    ASSERT_TRUE(WaitFor([&] { return catcher.urls.size() == 1; }, kLoadMs));
    EXPECT_EQ(catcher.urls[0].path(), QStringLiteral("/register/signup.aspx"));
    EXPECT_FALSE(dlg->isVisible());

    // A link inside a page: the system browser gets it, the window keeps its page.
    dlg->ShowUrl(server.Base() + "links.html");
    ASSERT_TRUE(loads.WaitFor("/links.html", 0));
    EXPECT_TRUE(dlg->isVisible());
    RunJs(dlg->Browser(), "document.getElementById('reg').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return catcher.urls.size() == 2; }, kLoadMs));
    RunJs(dlg->Browser(), "document.getElementById('web').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return catcher.urls.size() == 3; }, kLoadMs))
        << catcher.urls.size() << " " << dlg->Browser()->url().toString().toStdString();
    // The query has to reach the system browser too, not only the path.
    EXPECT_EQ(catcher.urls[2].query(), QStringLiteral("openclient=1"));
    RunEventsFor(300);
    // The window still shows its own page, and the server saw neither link, so they were handed
    // over before any request was made.
    EXPECT_EQ(dlg->Browser()->url().path(), QStringLiteral("/links.html"));
    EXPECT_EQ(server.Count("/register/signup.aspx"), 0);
    EXPECT_EQ(server.Count("/page.aspx"), 0);
}

TEST_F(WebViewTest, PopMsgLinksOpenAndClosePopup)
{
    session.logined = false;
    CDurEzadUredaView* v = ShowView();
    TestPopup message, page, closed, empty;
    message.url = "Nuvaro/Message/Message.aspx?id=7";
    page.url = "Nuvaro/Track3/Stock.aspx?code=600000";
    closed.url = page.url;
    closed.closed = true;
    // The messages below carry this id and not a pointer, so the view has to look the pop-up up
    // again when the message arrives.
    const intptr_t idMessage = RegisterPopMsgWindow(&message);
    const intptr_t idPage = RegisterPopMsgWindow(&page);
    const intptr_t idClosed = RegisterPopMsgWindow(&closed);
    const intptr_t idEmpty = RegisterPopMsgWindow(&empty);
    // Registered and removed at once, so this id was valid before but leads to no window now.
    const intptr_t idGone = RegisterPopMsgWindow(&empty);
    UnregisterPopMsgWindow(idGone);

    // Ignored: a closed pop-up, one that is gone, one without a link (not closed either).
    PostMessage(v, WMU_POPMSG_CLICKED, 0, idClosed);
    PostMessage(v, WMU_POPMSG_CLICKED, 0, idGone);
    PostMessage(v, WMU_POPMSG_CLICKED, 0, idEmpty);
    RunEventsFor(300);
    // The counts only ever grow, so a sum of zero means zero for both.
    EXPECT_EQ(closed.closeRequests + empty.closeRequests, 0);
    EXPECT_EQ(CIEDlg::Instance(), nullptr);
    EXPECT_EQ(server.Count("/Nuvaro/Track3/Default.aspx"), 0);

    // A message page: the browser window, at 800 x 600.
    PostMessage(v, WMU_POPMSG_CLICKED, 0, idMessage);
    ASSERT_TRUE(WaitFor([&] { return server.Saw("/Nuvaro/Message/Message.aspx?id=7"); }, kLoadMs));
    EXPECT_EQ(message.closeRequests, 1);
    ASSERT_NE(CIEDlg::Instance(), nullptr);
    EXPECT_EQ(CIEDlg::Instance()->frameGeometry().size(), QSize(800, 600));

    // Any other page: the open-url address in the tracking view.
    PostMessage(v, WMU_POPMSG_CLICKED, 0, idPage);
    // The link is added as it stands, so the target holds two question marks. Saw() compares the
    // whole of it.
    ASSERT_TRUE(WaitFor([&] {
        return server.Saw("/Nuvaro/Track3/Default.aspx?openUrl=Nuvaro/Track3/Stock.aspx?code=600000");
    }, kLoadMs));
    EXPECT_EQ(page.closeRequests, 1);

    // The pop-ups are local objects, so their ids have to go before they do; idGone was removed
    // above.
    for (intptr_t id : {idMessage, idPage, idClosed, idEmpty})
        UnregisterPopMsgWindow(id);
}

TEST_F(WebViewTest, TheMainFrameClosesWhenTheViewGoes)
{
    frame = std::make_unique<CMainFrame>(MainFrameHooks{});
    bool closed = false;
    QObject::connect(frame.get(), &CMainFrame::closedForReal, [&] { closed = true; });
    session.logined = false;
    CDurEzadUredaView* v = NewView();
    frame->AddTrackingView(v);
    frame->show();
    ASSERT_TRUE(WaitFor([&] { return frame->TrackView() == v; }));
    // The frame must not close by itself while it has its view; only then does the closing below
    // prove anything.
    RunEventsFor(100);
    EXPECT_FALSE(closed);
    delete v;
    // The frame has forgotten the view as soon as the delete returns, while its closing comes
    // later through the event loop.
    EXPECT_EQ(frame->TrackView(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return closed; }, kLoadMs));
}

TEST_F(WebViewTest, AKilledRendererIsReloadedOnce)
{
    session.logined = false;
    CDurEzadUredaView* v = ShowView();
    LoadWatch loads(v);
    v->Navigate(server.Url("/child.html"));
    ASSERT_TRUE(loads.WaitFor("/child.html", 0));
    const qint64 pid = v->page()->renderProcessPid();
    // Needed before the kill: a pid of 0 would send the signal to the test's own process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // More than one completed document means the page has loaded a second time, with no navigation
    // from the test.
    ASSERT_TRUE(loads.WaitFor("/child.html", 1));
    EXPECT_EQ(server.Count("/child.html"), 2);
    // A different process shows that the page runs in a new renderer.
    EXPECT_NE(v->page()->renderProcessPid(), pid);
}

} // namespace

#include "test_web_views.moc"
