// Pop-up message windows end to end: the development service pushes a document through the
// client's own link (on its thread), the manager shows real windows, and their ways out reach
// the service (read receipts), the tray (blinking) and the tracking view (links).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QScreen>
#include <QWebEnginePage>
#include <QWindow>

#include "config/settings.h"
#include "core/messages.h"
#include "demo_server_fixture.h"
#include "gui_wait.h"
#include "link_peer.h"
#include "platform/gbk.h"
#include "platform/user_store.h"
#include "popup/pop_msg_manager.h"
#include "ui/popup/pop_msg_thread.h"
#include "ui/popup/tray_icon.h"
#include "ui/ui_resources.h"
#include "ui/web/ie_dlg.h"
#include "ui/web/ie_manager.h"
#include "ui/web/track_view.h"
#include "web_engine_support.h"

namespace {

// Where a window goes and whether it takes the focus is the window system's business: on a
// display (the tests' virtual one) these tests use it, elsewhere the offscreen platform.
// The web engine runs as root here and without a GPU. Both before the application exists.
const bool kPlatformChosen = [] {
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    return true;
}();

constexpr int kLoadMs = 20000;

bool OnX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void Click(QWidget* w, QPoint at = {-1, -1})
{
    if (at.x() < 0)
        at = w->rect().center();
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

QString TextOf(CPopMsgDlg* dlg, int id)
{
    return static_cast<CxStatic*>(dlg->Control(id))->Text();
}

// The value of `key` in a control answer "OK id=3 url=...".
std::string AnswerField(const std::vector<std::string>& answer, const std::string& key)
{
    const std::string& line = answer.back();
    const size_t at = line.find(key + "=");
    if (at == std::string::npos)
        return {};
    const size_t end = line.find(' ', at);
    return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

class PopupWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Error();
        programDir = std::make_unique<ScopedEnv>("QUORVEX_PROGRAM_DIR", server.ProgramDir());
        ASSERT_TRUE(settings.Load());
        ASSERT_TRUE(settings.SelectServer());

        TrayHooks th;
        th.isLogined = [] { return true; };
        th.mainFrameExists = [] { return true; };
        th.showMainWindow = [] {};
        th.showMessagePage = [this] { ++messagePages; };
        tray = std::make_unique<CTrayIcon>(std::move(th), 40);

        NodeConsumers consumers;
        consumers.settings = &settings;
        link = std::make_unique<LinkOnThread>(consumers);
        link->link->SetOwner(&owner);
        link->link->SetLoginState(&state);
        link->link->SetUi(&ui);
        link->link->SetUserStore(&store);

        PopMsgWindowHooks hooks;
        hooks.reportClosed = [this](const std::string& first, const std::string& second) {
            link->link->ReportPopMsgClosed(first, second);
        };
        hooks.blinkTarget = tray.get();
        factory = std::make_unique<CPopMsgWindowFactory>(hooks);
        manager.SetFactory(factory.get());
        manager.SetTargetProvider([this] { return target; });
        link->link->Router().SetPopMsgHook([this](std::string_view doc) { manager.ProcessMsgFile(doc); });
        QObject::connect(&manager, &CPopMsgManager::documentHandled, [this] { ++documents; });

        ASSERT_TRUE(LogIn());
    }

    void TearDown() override
    {
        if (link)
            link->link->Router().SetPopMsgHook({});
        manager.Shutdown();
        CIEManager::GetInstance().Shutdown();
        CIEDlg::DestroyInstance();
        view.reset();
        RunEventsFor(20);
    }

    // Logs in over the link and asks for the pop-up nodes; the service answers each with an
    // empty document.
    bool LogIn()
    {
        state.SetUser("popup");
        link->Run([this] {
            link->link->CreateSocket();
            link->link->Connect(settings.ServerAddress(), settings.ServerPort());
        });
        if (!WaitUntil([&] { return owner.Find(WMU_LINK_STATUS, LINK_CONNECTED) != nullptr; }))
            return false;
        link->Post([this] { link->link->LoginToServer("popup", "pw"); });
        if (!WaitUntil([&] { return owner.Find(WMU_LINK_STATUS, LINK_LOGIN_OK) != nullptr; }, 20000))
            return false;
        state.logined = true;
        link->Run([this] { link->link->RequestPopMsgs(); });
        return WaitUntil([&] { return documents >= 7; }, 10000) && manager.EntryCount() == 0;
    }

    // Pushes a one-message document to every user and waits for its pop-up window to be on
    // screen (null if it does not come); `answer` gets the control interface's answer.
    CPopMsgDlg* Push(const std::string& fields, std::vector<std::string>* answer = nullptr)
    {
        const int before = documents;
        auto reply = server.Control("popup all " + fields);
        EXPECT_EQ(reply.back().rfind("OK", 0), 0u) << reply.back();
        if (answer != nullptr)
            *answer = reply;
        if (!WaitFor([&] { return documents > before; }, 10000) || manager.EntryCount() == 0)
            return nullptr;
        auto* dlg = static_cast<CPopMsgThread*>(manager.Entry(manager.EntryCount() - 1))->Dialog();
        if (!WaitFor([&] { return dlg->isVisible() && dlg->windowHandle() != nullptr && dlg->windowHandle()->isExposed(); },
                     5000))
            return nullptr;
        return dlg;
    }

    std::vector<std::string> Receipts()
    {
        auto lines = server.Control("receipts");
        lines.pop_back();
        return lines;
    }

    CDurEzadUredaView* ShowTrackingView()
    {
        TrackViewHooks h;
        h.logined = [] { return false; }; // no validation page: the view only opens links here
        h.addresses = [this] { return TrackAddressesFromSettings(settings); };
        view = std::make_unique<CDurEzadUredaView>(std::move(h));
        view->resize(800, 600);
        view->show();
        return view.get();
    }

    DemoServer server{{"--user", "popup", "--password", "pw"}};
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
    std::unique_ptr<ScopedEnv> programDir;
    CSettings settings;
    UserStore store{config.File("store")};
    MessageLog owner;
    FakeLoginState state;
    CollectingUi ui;
    int messagePages = 0;
    std::unique_ptr<CTrayIcon> tray;
    std::unique_ptr<LinkOnThread> link;
    std::unique_ptr<CPopMsgWindowFactory> factory;
    CPopMsgManager manager;
    QObject* target = nullptr;
    int documents = 0;
    std::unique_ptr<CDurEzadUredaView> view;
};

} // namespace

TEST_F(PopupWindows, PushedPopupAppearsBottomRightWithoutTheFocusAndIgnoreSendsTheReceipt)
{
    // A window of ours has the focus; the pop-up must not take it.
    QWidget other;
    other.setWindowTitle(QStringLiteral("focused"));
    other.resize(300, 200);
    other.show();
    if (OnX11()) {
        other.activateWindow();
        ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow(); }, 5000));
    }

    std::vector<std::string> answer;
    CPopMsgDlg* dlg = Push("到价提醒|浦发银行@#$最新价 9.87 元，涨幅 3.2%|@receipt|", &answer);
    ASSERT_NE(dlg, nullptr);
    const std::string url = AnswerField(answer, "url");
    ASSERT_NE(url.find("date3="), std::string::npos);
    EXPECT_EQ(manager.EntryCount(), 1u);

    // At the bottom right of the work area, frameless and on top, shaped by its picture.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(dlg->size(), QSize(262, 197));
    EXPECT_EQ(dlg->geometry().topLeft(), PopMsgWindowPosition(area, dlg->size()));
    EXPECT_EQ(dlg->geometry().right(), area.right() - 16);
    EXPECT_EQ(dlg->geometry().bottom(), area.bottom() - 35);
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(dlg->mask().contains(QPoint(261, 196)));
    EXPECT_TRUE(dlg->mask().contains(QPoint(131, 100)));
    if (OnX11()) {
        RunEventsFor(300);
        EXPECT_FALSE(dlg->isActiveWindow());
        EXPECT_NE(QGuiApplication::focusWindow(), dlg->windowHandle());
    }

    // Title, subtitle and body as plain text; with a link: 查看 and 忽略, the body underlined.
    EXPECT_EQ(TextOf(dlg, CPopMsgDlg::IDC_TITLE), QStringLiteral("到价提醒"));
    EXPECT_EQ(TextOf(dlg, CPopMsgDlg::IDC_SUBTITLE), QStringLiteral("浦发银行"));
    EXPECT_EQ(TextOf(dlg, CPopMsgDlg::IDC_BODY), QStringLiteral("最新价 9.87 元，涨幅 3.2%"));
    const PopMsgLayout layout = LayoutPopMsg(true, true, dlg->size(), QSize(64, 25));
    EXPECT_TRUE(dlg->Control(CPopMsgDlg::IDC_VIEW)->isVisible());
    EXPECT_TRUE(dlg->Control(CPopMsgDlg::IDC_IGNORE)->isVisible());
    EXPECT_FALSE(dlg->Control(CPopMsgDlg::IDC_CLOSE)->isVisible());
    EXPECT_EQ(dlg->Control(CPopMsgDlg::IDC_VIEW)->geometry(), layout.view);
    EXPECT_EQ(dlg->Control(CPopMsgDlg::IDC_IGNORE)->geometry(), layout.ignore);
    EXPECT_EQ(dlg->Control(CPopMsgDlg::IDC_BODY)->geometry(), layout.body);
    auto* body = static_cast<CxStatic*>(dlg->Control(CPopMsgDlg::IDC_BODY));
    EXPECT_TRUE(body->font().underline());
    EXPECT_TRUE(body->HoverEnabled());
    EXPECT_FALSE(body->VerticalCentre());
    EXPECT_EQ(body->CurrentColor(), QColor(51, 51, 51));

    // No tracking view yet: the body does nothing. 忽略 closes with the receipt.
    Click(body);
    RunEventsFor(100);
    EXPECT_FALSE(dlg->Clicked());
    EXPECT_FALSE(dlg->Closed());
    Click(dlg->Control(CPopMsgDlg::IDC_IGNORE));
    EXPECT_TRUE(dlg->Closed());
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_TRUE(WaitFor([&] { return Receipts().size() == 1; }, 5000));
    const std::string date3 = url.substr(url.find("date3=") + 6, 23);
    EXPECT_EQ(Receipts()[0], "popup\t" + date3 + "\t" + url.substr(url.size() - 23));
    EXPECT_FALSE(tray->IsBlinking());

    // A message without a link: 关闭 alone, centred below the body, which is centred too.
    CPopMsgDlg* plain = Push("系统通知|今晚 22:00 系统维护，<b>请</b>提前保存。||");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(manager.EntryCount(), 1u); // the closed pop-up was purged
    EXPECT_EQ(plain->geometry().topLeft(), PopMsgWindowPosition(area, plain->size()));
    EXPECT_EQ(TextOf(plain, CPopMsgDlg::IDC_SUBTITLE), QString());
    EXPECT_EQ(TextOf(plain, CPopMsgDlg::IDC_BODY), QStringLiteral("今晚 22:00 系统维护，<b>请</b>提前保存。"));
    EXPECT_FALSE(plain->Control(CPopMsgDlg::IDC_VIEW)->isVisible());
    EXPECT_FALSE(plain->Control(CPopMsgDlg::IDC_IGNORE)->isVisible());
    EXPECT_TRUE(plain->Control(CPopMsgDlg::IDC_CLOSE)->isVisible());
    EXPECT_EQ(plain->Control(CPopMsgDlg::IDC_CLOSE)->geometry(), QRect((262 - 64) / 2, 197 - 25 - 20, 64, 25));
    EXPECT_TRUE(static_cast<CxStatic*>(plain->Control(CPopMsgDlg::IDC_BODY))->VerticalCentre());
    MessageLog clicks;
    target = &clicks; // even with a target, a body without a link does nothing
    Click(plain->Control(CPopMsgDlg::IDC_BODY));
    RunEventsFor(100);
    EXPECT_EQ(clicks.Count(WMU_POPMSG_CLICKED), 0u);
    Click(plain->Control(CPopMsgDlg::IDC_CLOSE));
    EXPECT_TRUE(plain->Closed());
    RunEventsFor(300);
    EXPECT_EQ(Receipts().size(), 1u);
}

TEST_F(PopupWindows, EscapeAndTheCloseBoxDismissDragMovesIt)
{
    CPopMsgDlg* first = Push("甲|一@#$二|@receipt|");
    ASSERT_NE(first, nullptr);
    CPopMsgDlg* second = Push("乙|三@#$四|@receipt|");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(manager.EntryCount(), 2u);
    // Both at the same place.
    EXPECT_EQ(first->geometry(), second->geometry());

    // Dragged by a point no control covers (the caption's left end).
    const QPoint start = second->pos();
    const QPointF at(5, 5), global(second->mapToGlobal(QPoint(5, 5)));
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(second, &press);
    if (!QGuiApplication::platformName().contains(QLatin1String("wayland"))) {
        const QPointF to(at + QPointF(-40, -30)), toGlobal(global + QPointF(-40, -30));
        QMouseEvent move(QEvent::MouseMove, to, to, toGlobal, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(second, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, to, toGlobal, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(second, &release);
        EXPECT_EQ(second->pos(), start + QPoint(-40, -30));
    }

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(second, &esc);
    EXPECT_TRUE(second->Closed());
    Click(first->Control(CPopMsgDlg::IDC_CLOSE_BOX));
    EXPECT_TRUE(first->Closed());
    ASSERT_TRUE(WaitFor([&] { return Receipts().size() == 2; }, 5000));
}

TEST_F(PopupWindows, AutoCloseMakesTheTrayBlinkUntilItIsClicked)
{
    QElapsedTimer clock;
    clock.start();
    CPopMsgDlg* dlg = Push("自动关闭|两秒后自己关闭@#$不发回执|@receipt|2000");
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->AutoCloseRunning());
    ASSERT_TRUE(WaitFor([&] { return dlg->Closed(); }, 6000));
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_TRUE(dlg->TimedOut());
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_TRUE(WaitFor([&] { return tray->IsBlinking(); }, 2000));
    RunEventsFor(300);
    EXPECT_TRUE(Receipts().empty());

    // A click on the blinking icon stops it and opens the message page.
    tray->OnActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray->IsBlinking());
    EXPECT_EQ(tray->IconId(), IDR_TRAY);
    EXPECT_EQ(messagePages, 1);

    // At exit, an open pop-up goes without receipt and without blinking.
    CPopMsgDlg* open = Push("未读|退出时仍打开|@receipt|");
    ASSERT_NE(open, nullptr);
    manager.Shutdown();
    EXPECT_EQ(manager.EntryCount(), 0u);
    RunEventsFor(300);
    EXPECT_FALSE(tray->IsBlinking());
    EXPECT_TRUE(Receipts().empty());
}

TEST_F(PopupWindows, ViewOpensTheLinkThroughTheTrackingView)
{
    if (!EngineInstalled())
        GTEST_SKIP() << "the web engine's helper process is not installed";
    CDurEzadUredaView* v = ShowTrackingView();
    target = v;

    // A page link: the view opens it through the open-url address; the pop-up closes.
    CPopMsgDlg* dlg = Push("到价提醒|浦发银行@#$点击查看|Nuvaro/Track3/Stock.aspx?code=600000|");
    ASSERT_NE(dlg, nullptr);
    Click(dlg->Control(CPopMsgDlg::IDC_VIEW));
    EXPECT_TRUE(dlg->Clicked());
    ASSERT_TRUE(WaitFor([&] { return dlg->Closed(); }, 5000));
    EXPECT_TRUE(WaitFor([&] {
        return v->url().toString().contains(QStringLiteral("?openUrl=Nuvaro/Track3/Stock.aspx?code=600000"));
    }, kLoadMs)) << v->url().toString().toStdString();

    // A message link, clicked on the body: the browser window; no receipt after a click.
    CPopMsgDlg* message = Push("消息|新消息@#$点击正文|@receipt|");
    ASSERT_NE(message, nullptr);
    Click(message->Control(CPopMsgDlg::IDC_BODY));
    ASSERT_TRUE(WaitFor([&] { return message->Closed(); }, 5000));
    ASSERT_NE(CIEDlg::Instance(), nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return CIEDlg::Instance()->Browser()->url().path() == QStringLiteral("/Nuvaro/Message/MessageView.aspx");
    }, kLoadMs));
    RunEventsFor(300);
    EXPECT_TRUE(Receipts().empty());
}
