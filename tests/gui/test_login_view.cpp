#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDirIterator>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>

#include "core/messages.h"
#include "gui_wait.h"
#include "login/login_logic.h"
#include "platform/gbk.h"
#include "platform/user_store.h"
#include "test_paths.h"
#include "ui/login/balloon_hint.h"
#include "ui/login/link_label.h"
#include "ui/login/login_background.h"
#include "ui/login/login_dlg_view.h"
#include "ui/login/login_links.h"
#include "ui/login/picture_button.h"
#include "ui/ui_resources.h"

namespace {

// The settings and link the login logic drives; they stand in for the parts outside this test
// and record what the logic asked of them (from the link thread).
class RecordingSettings : public ISessionSettings {
public:
    bool Load() override { return true; }
    // Counts the calls, so a test can tell a user's change of a flag box from values pushed in by
    // the program.
    bool SelectServer() override { ++selects; return true; }
    bool NextServer(bool) override { return false; }
    void NextDomain() override {}
    std::string ServerAddress() const override { return "127.0.0.1"; }
    int32_t ServerPort() const override { return 7000; }
    bool UseProxy() const override { return useProxy; }
    bool WangTongUser() const override { return wangTong; }
    void SetFlags(bool w, bool p) override { wangTong = w; useProxy = p; }

    // Atomic because the logic writes these on the link thread while the test reads them on the
    // GUI thread.
    std::atomic<bool> wangTong{false}, useProxy{false};
    std::atomic<int> selects{0};
};

// Connect only counts and reports nothing back. A test that wants to get as far as LoginToServer
// has to post LINK_CONNECTED to the logic itself.
class RecordingLink : public ILinkControl {
public:
    bool CreateSocket() override { return true; }
    void Connect(const std::string&, int32_t) override { ++connects; }
    void CloseSocket() override {}
    void LoginToServer(const std::string& user, const std::string& password) override
    {
        // The logic appends from the link thread while the test may be polling Logins(), so both
        // take the lock.
        std::lock_guard g(lock);
        logins.push_back({user, password});
    }
    void CheckHeartbeat() override {}
    void SubscribeIndexQuotes() override {}
    void RequestPopMsgs() override {}
    void RequestFullReports() override {}

    // Hands out a copy made under the lock, so the caller can index it without holding the lock
    // while the logic adds more.
    std::vector<std::pair<std::string, std::string>> Logins()
    {
        std::lock_guard g(lock);
        return logins;
    }

    std::atomic<int> connects{0};
    // Guards logins; connects is atomic and needs no lock.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> logins;
};

// Sends a left press and release straight to the widget. sendEvent runs the handlers before it
// returns, so effects on the GUI thread are there when Click returns; effects in the logic still
// need a WaitFor.
void Click(QWidget* w, QPoint at = {})
{
    // A null point means the centre. QPoint(0, 0) is null too, so the top left pixel cannot be
    // asked for.
    if (at.isNull())
        at = w->rect().center();
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // The released button is named as the cause, while the set of buttons still held is already
    // empty, as Qt reports a real release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// Sends a press without a release, directly to the widget, so the window need not be active. If
// the widget leaves the key unaccepted, Qt passes it on to the parent, which is how a key sent to
// an edit box can reach the dialog.
void Key(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

// The view on the GUI thread and the real login logic on a link thread of its own.
class LoginViewTest : public ::testing::Test {
protected:
    // The environment variables are set in the initialiser list, before the view exists, because
    // the dialog reads its background from the program folder while it is being built.
    LoginViewTest()
        : config("XDG_CONFIG_HOME", dir.path()), program("QUORVEX_PROGRAM_DIR", dir.path()),
          store(dir.path() + "/Talvenor/Quorvex")
    {
        logic = std::make_unique<CLoginDlgV2>(settings, link, store);
        view = std::make_unique<CLoginDlgV2View>();
        view->SetLogic(logic.get());
        // Records the address and reports success, so no browser starts during the tests.
        view->SetUrlOpener([this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
            return true;
        });
        // View and logic know each other before the logic changes threads; until
        // linkThread.start() just one thread touches either of them.
        logic->SetView(view.get());
        // moveToThread has to be called from the thread the object lives in now, which here is
        // still the GUI thread.
        logic->moveToThread(&linkThread);
        linkThread.start();
        QObject::connect(view.get(), &CLoginDlgV2View::loginEnded, [this] { ++ended; });
    }

    ~LoginViewTest() override
    {
        // Bring the logic home before its thread ends, so that it is destroyed where it lives.
        QThread* gui = QThread::currentThread();
        // An object can only be pushed away by its own thread, so the move runs on the link
        // thread. The blocking call returns once it is done; with a plain queued call, quit()
        // below could stop the event loop before the move.
        QMetaObject::invokeMethod(logic.get(), [this, gui] { logic->moveToThread(gui); },
                                  Qt::BlockingQueuedConnection);
        linkThread.quit();
        // A QThread must not be destroyed while it still runs, so the destructor waits for the end
        // of the loop.
        linkThread.wait();
        // The logic lets go of the view before the view is destroyed, and the view goes before the
        // logic because it holds a plain pointer to it from SetLogic.
        logic->SetView(nullptr);
        view.reset();
        logic.reset();
    }

    // The three lookups give null when the control is of another class, so a wrong type shows up
    // as a null pointer and not as a bad cast.
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(view->Control(id)); }
    QCheckBox* Check(int id) { return qobject_cast<QCheckBox*>(view->Control(id)); }
    CPictureButton* Picture(int id) { return qobject_cast<CPictureButton*>(view->Control(id)); }

    void ShowView()
    {
        view->ShowDialog(true);
        ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
    }

    // Declared first because config, program and store are built from its path, and members are
    // built in the order of their declaration.
    TempDir dir;
    ScopedEnv config;
    ScopedEnv program;
    UserStore store;
    RecordingSettings settings;
    RecordingLink link;
    QThread linkThread;
    std::unique_ptr<CLoginDlgV2> logic;
    std::unique_ptr<CLoginDlgV2View> view;
    // The addresses passed to the URL opener, in the order of the clicks.
    std::vector<std::string> opened;
    int ended = 0;
};

TEST_F(LoginViewTest, DialogHasItsControlsAndTexts)
{
    const QSize bg = LoadBitmapResource(IDB_LOGIN_BG).size();
    EXPECT_EQ(bg, QSize(632, 353));
    // The dialog takes its size from the background picture, so a picture of another size would
    // change the whole layout.
    EXPECT_EQ(view->size(), bg);
    EXPECT_TRUE(view->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(view->windowTitle(), QString::fromUtf8("Quorvex"));
    EXPECT_FALSE(view->windowIcon().isNull());

    const std::pair<int, const char*> boxes[] = {
        {IDC_AUTORUN, "开机运行"}, {IDC_REMEMBER, "记住密码"},
        {IDC_WANGTONG, "网通用户"}, {IDC_PROXY, "使用代理服务器"}};
    for (auto [id, text] : boxes) {
        ASSERT_NE(Check(id), nullptr) << id;
        EXPECT_EQ(Check(id)->text(), QString::fromUtf8(text));
        EXPECT_EQ(Check(id)->palette().color(QPalette::Window), QColor(242, 242, 242));
    }
    EXPECT_EQ(Edit(IDC_USER)->palette().color(QPalette::Base), QColor(242, 242, 242));
    EXPECT_EQ(Edit(IDC_PASSWORD)->echoMode(), QLineEdit::Password);

    const std::pair<int, const char*> links[] = {{IDC_REGISTER, "免费注册>>"}, {IDC_FINDPASS, "忘记密码？"}};
    for (auto [id, text] : links) {
        auto* l = qobject_cast<CLinkLabel*>(view->Control(id));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->text(), QString::fromUtf8(text));
        EXPECT_TRUE(l->font().underline());
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    }
    QStringList labels;
    for (QLabel* l : view->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QString::fromUtf8("用户名")));
    // The blanks between the two characters are part of the caption and of the comparison.
    EXPECT_TRUE(labels.contains(QString::fromUtf8("密    码")));

    auto* hidden = qobject_cast<QPushButton*>(view->Control(IDC_HIDDEN_DEFAULT));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->text(), QString::fromUtf8("登录伪"));
    EXPECT_TRUE(hidden->isDefault());
    EXPECT_TRUE(hidden->isHidden());

    EXPECT_EQ(Picture(IDC_LOGIN)->BitmapId(), IDB_LOGIN);
    EXPECT_EQ(Picture(IDC_LOGIN)->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Picture(IDC_ANONYMOUS)->BitmapId(), IDB_ANONYMOUS);
    for (int id : {IDB_LOGIN, IDB_ANONYMOUS, IDB_LOGIN_BUSY})
        EXPECT_FALSE(LoadBitmapResource(id).isNull()) << id;
    // The close label sits in the top right corner.
    QWidget* close = view->Control(IDC_CLOSE);
    // With a dialog 632 wide, the left edge of the label must lie beyond x = 592.
    EXPECT_GT(close->x(), view->width() - 40);
    EXPECT_LT(close->y(), 20);
}

TEST_F(LoginViewTest, LoginSendsTheTypedValuesInGbk)
{
    ShowView();
    // The blanks around the name are there on purpose: the logic is expected to drop them, the
    // view to keep them.
    Edit(IDC_USER)->setText(QString::fromUtf8("  张三  "));
    Edit(IDC_PASSWORD)->setText(QString::fromUtf8("密码abc"));
    Check(IDC_REMEMBER)->setChecked(true);
    // A click and not setChecked, because it is the user's change of this box that must make the
    // logic call SelectServer, once.
    Click(Check(IDC_WANGTONG));
    ASSERT_TRUE(WaitFor([&] { return settings.selects.load() == 1; }));
    EXPECT_TRUE(settings.wangTong);

    Click(Picture(IDC_LOGIN));
    ASSERT_TRUE(WaitFor([&] { return link.connects.load() == 1; }));
    // The logic holds the name trimmed and in GBK, while the edit box still shows the blanks.
    EXPECT_EQ(logic->User(), Utf8ToGbk("张三"));
    // The logic marks the button busy from its own thread.
    ASSERT_TRUE(WaitFor([&] { return Picture(IDC_LOGIN)->BitmapId() == IDB_LOGIN_BUSY; }));
    EXPECT_FALSE(Picture(IDC_LOGIN)->isEnabled());

    // The recording link never reports a connection, so the test posts the answer that makes the
    // logic send the login.
    PostMessage(logic.get(), WMU_LINK_STATUS, LINK_CONNECTED);
    ASSERT_TRUE(WaitFor([&] { return link.Logins().size() == 1; }));
    EXPECT_EQ(link.Logins()[0].first, Utf8ToGbk("张三"));
    EXPECT_EQ(link.Logins()[0].second, Utf8ToGbk("密码abc"));

    const LoginControls c = view->CollectControls();
    // The view returns the text as typed, blanks included; trimming is left to the logic.
    EXPECT_EQ(c.regName, Utf8ToGbk("  张三  "));
    EXPECT_TRUE(c.remember);
    EXPECT_TRUE(c.wangTong);
    EXPECT_FALSE(c.useProxy);
    EXPECT_FALSE(c.autoRun);
}

TEST_F(LoginViewTest, EnterLogsInLikeTheButtonButNotWhileBusy)
{
    ShowView();
    Edit(IDC_USER)->setText("abc");
    Edit(IDC_PASSWORD)->setText("pw");
    Key(Edit(IDC_PASSWORD), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return link.connects.load() == 1; }));
    // The second key must come while the button is disabled, or it would not test the busy state.
    ASSERT_TRUE(WaitFor([&] { return !Picture(IDC_LOGIN)->isEnabled(); }));
    Key(view.get(), Qt::Key_Enter);
    // There is no event to wait for when nothing should happen, so the loop runs for 100 ms to
    // give a wrong second connect time to arrive.
    RunEventsFor(100);
    EXPECT_EQ(link.connects.load(), 1);
}

TEST_F(LoginViewTest, HintsPointAtTheBoxAndGoWhenItGetsTheFocus)
{
    ShowView();
    struct Case {
        const char* user;
        const char* password;
        int box;
        const char* hint;
    };
    // Each row has one fault: a name of blanks, a name with a quote character, and an empty
    // password. The box is the one the user has to correct.
    const Case cases[] = {
        {"   ", "pw", IDC_USER, "请您输入用户名后再登录!"},
        {"a'b", "pw", IDC_USER, "用户名存在非法字符，请修正后再登录!"},
        {"abc", "", IDC_PASSWORD, "请您输入密码后再登录!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        Edit(IDC_USER)->setText(QString::fromUtf8(c.user));
        Edit(IDC_PASSWORD)->setText(QString::fromUtf8(c.password));
        Click(Picture(IDC_LOGIN));
        CBalloonHint* hint = view->Hint();
        // The same hint object serves all the rows, so being visible is not enough; the text must
        // be that of the current row.
        ASSERT_TRUE(WaitFor([&] { return hint->isVisible() && hint->Text() == QString::fromUtf8(c.hint); }));
        QWidget* box = view->Control(c.box);
        const QPoint anchor = HintAnchor(QRect(box->mapToGlobal(QPoint(0, 0)), box->size()));
        // The anchor is the left edge of the box at half its height: a box at (100, 200) that is
        // 20 high gives (100, 210).
        EXPECT_EQ(anchor, QPoint(box->mapToGlobal(QPoint(0, 0)).x(), box->mapToGlobal(QPoint(0, box->height() / 2)).y()));
        EXPECT_EQ(hint->Anchor(), anchor);
        EXPECT_EQ(hint->StemTip(), anchor);

        // The focus event is sent by hand, so the result does not depend on the window system
        // giving the window the focus. The hint must be gone as soon as sendEvent returns.
        QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(box, &focus);
        EXPECT_FALSE(hint->isVisible());
    }
    // None of the three refused attempts may have reached the link.
    EXPECT_EQ(link.connects.load(), 0);
}

TEST(BalloonPlacement, StaysOnTheScreenAndKeepsPointing)
{
    const QRect screen(0, 0, 800, 600);
    const QSize body(120, 40);
    // Room above: the body is above the anchor, the stem tip on it.
    BalloonPlacement p = PlaceBalloon(QPoint(300, 300), body, screen);
    EXPECT_FALSE(p.below);
    // QRect::bottom() is the last row inside the rectangle, so bottom() + 1 == 300 means the body
    // ends on row 299, right above the anchor.
    EXPECT_EQ(p.rect.bottom() + 1, 300);
    // stemX counts from the left edge of the body, so the sum is a screen position.
    EXPECT_EQ(p.rect.left() + p.stemX, 300);
    // No room above: below the anchor.
    p = PlaceBalloon(QPoint(300, 20), body, screen);
    // Above the anchor there are 20 rows, too few for a body 40 high.
    EXPECT_TRUE(p.below);
    EXPECT_EQ(p.rect.top(), 20);
    // At the right edge the body moves left, the stem still at the anchor.
    p = PlaceBalloon(QPoint(790, 300), body, screen);
    // The last column of a screen 800 wide is 799. A body 120 wide that ends there starts at 680,
    // which puts the stem at 790 - 680 = 110.
    EXPECT_LE(p.rect.right(), 799);
    EXPECT_EQ(p.rect.left() + p.stemX, 790);
}

TEST_F(LoginViewTest, MessagesDoNotBlockAndComeOneAfterAnother)
{
    ShowView();
    const auto start = std::chrono::steady_clock::now();
    std::thread caller([&] {
        view->ShowMessage("与服务器连接失败！");
        view->ShowMessage("登录服务器超时，请检查网络状态后重新登录！");
    });
    // The GUI thread is stuck in join() and cannot show or close a box, so ShowMessage has to
    // return without waiting for one.
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    ASSERT_TRUE(WaitFor([&] { return view->CurrentMessageBox() != nullptr && view->CurrentMessageBox()->isVisible(); }));
    QMessageBox* first = view->CurrentMessageBox();
    EXPECT_EQ(first->text(), QString::fromUtf8("与服务器连接失败！"));
    EXPECT_EQ(first->windowTitle(), QString::fromUtf8("Quorvex"));
    // Two messages were sent and one is on screen, so one is left in the queue.
    EXPECT_EQ(view->PendingMessageCount(), 1);
    first->button(QMessageBox::Ok)->click();
    // Closing the first box brings up the next, which is told apart by its address.
    ASSERT_TRUE(WaitFor([&] {
        return view->CurrentMessageBox() != nullptr && view->CurrentMessageBox() != first
            && view->CurrentMessageBox()->isVisible();
    }));
    EXPECT_EQ(view->CurrentMessageBox()->text(), QString::fromUtf8("登录服务器超时，请检查网络状态后重新登录！"));
    EXPECT_EQ(view->PendingMessageCount(), 0);
}

TEST_F(LoginViewTest, ViewCallsFromTheLinkThreadReachTheControls)
{
    LoginControls c;
    // Strings cross the view's interface in GBK; the checks below expect the edit box to hold them
    // converted to Unicode.
    c.regName = Utf8ToGbk("李四");
    c.password = "secret";
    c.remember = true;
    c.useProxy = true;
    std::thread caller([&] {
        view->PushControls(c);
        view->EnableControl(IDC_USER, false);
        view->ShowControl(IDC_ANONYMOUS, false);
        view->SetLoginBitmap(IDB_LOGIN_BUSY);
        // Shown last, so that once the dialog is visible the calls before it can be taken as
        // carried out too.
        view->ShowDialog(true);
    });
    // The calls must return while the GUI thread waits here; their effects appear when WaitFor
    // runs the event loop.
    caller.join();
    ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
    EXPECT_EQ(Edit(IDC_USER)->text(), QString::fromUtf8("李四"));
    EXPECT_EQ(Edit(IDC_PASSWORD)->text(), QString::fromUtf8("secret"));
    EXPECT_TRUE(Check(IDC_REMEMBER)->isChecked());
    EXPECT_TRUE(Check(IDC_PROXY)->isChecked());
    EXPECT_FALSE(Check(IDC_WANGTONG)->isChecked());
    EXPECT_FALSE(Edit(IDC_USER)->isEnabled());
    EXPECT_TRUE(Picture(IDC_ANONYMOUS)->isHidden());
    EXPECT_EQ(Picture(IDC_LOGIN)->BitmapId(), IDB_LOGIN_BUSY);
    // Pushed values are no user change of the flag boxes.
    RunEventsFor(50);
    // PushControls has set the proxy box. Had that counted as a user's change, the logic would
    // have chosen a server again.
    EXPECT_EQ(settings.selects.load(), 0);

    std::thread hider([&] { view->ShowDialog(false); });
    hider.join();
    ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }));
}

TEST_F(LoginViewTest, CancelBeforeAnyLoginEndsTheLogin)
{
    ShowView();
    Key(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !view->isVisible(); }));
}

TEST_F(LoginViewTest, CloseLabelIsACancel)
{
    ShowView();
    Click(view->Control(IDC_CLOSE));
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }));
}

TEST_F(LoginViewTest, LinkLabelsOpenTheServicePages)
{
    view->SetLinkAddresses(MakeLoginLinks("http://www.quorvex.example/"));
    auto* home = qobject_cast<CLinkLabel*>(view->Control(IDC_HOMEPAGE));
    // The label shows the address without scheme and closing slash, while a click opens the full
    // address.
    EXPECT_EQ(home->text(), QString::fromUtf8("www.quorvex.example"));
    Click(view->Control(IDC_FINDPASS));
    Click(view->Control(IDC_REGISTER));
    Click(home);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://www.quorvex.example/register/Products_findpass.aspx",
                                                "http://www.quorvex.example/register/login.aspx",
                                                "http://www.quorvex.example/"}));
    // Nothing but a web address goes to the browser.
    view->SetLinkAddresses({"file:///etc/passwd", "javascript:alert(1)", ""});
    Click(view->Control(IDC_FINDPASS));
    Click(view->Control(IDC_REGISTER));
    Click(home);
    // Three more clicks, on a file address, a script and an empty address, leave the count at the
    // three from before.
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(LoginViewTest, DraggingTheSurfaceMovesTheDialog)
{
    ShowView();
    const QPoint before = view->pos();
    const QPoint at(20, 200); // free surface, left of the labels
    // If a child covered this point, a real press there would go to the child and not drag the
    // dialog.
    ASSERT_EQ(view->childAt(at), nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &press);
    const QPoint to = view->mapToGlobal(at) + QPoint(40, 25);
    // A move has no button of its own but reports the left one as held. The local point is shifted
    // as well, since the dialog has not moved yet.
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(40, 25)), QPointF(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at + QPoint(40, 25)), QPointF(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &release);
    // The window system may carry out the move later, so the position is awaited before the exact
    // shift is checked.
    ASSERT_TRUE(WaitFor([&] { return view->pos() != before; }));
    EXPECT_EQ(view->pos(), before + QPoint(40, 25));
}

TEST(Resources, EveryPictureHasATwinDrawnAtTwiceTheSize)
{
    ASSERT_FALSE(LoadBitmapResource(IDB_LOGIN_BG).isNull()); // registers the resources
    int pictures = 0;
    // Lists the entries directly in the folder; the @2x files are skipped because each is reached
    // through its 1x partner.
    for (QDirIterator it(QStringLiteral(":/res")); it.hasNext();) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("@2x")))
            continue;
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        const QImage one(path), two(path.left(dot) + QStringLiteral("@2x") + path.mid(dot));
        ASSERT_FALSE(one.isNull()) << path.toStdString();
        EXPECT_EQ(two.size(), one.size() * 2) << path.toStdString();
        ++pictures;
    }
    // Without this lower bound, an empty folder would pass the loop unnoticed.
    EXPECT_GE(pictures, 13);

    // At a ratio of 2 the sharp picture takes the 1x picture's place in the layout.
    for (int id : {355, 356, 357, 358}) {
        const QPixmap one = LoadBitmapResource(id, 1.0), two = LoadBitmapResource(id, 2.0);
        EXPECT_EQ(one.devicePixelRatio(), 1.0) << id;
        EXPECT_EQ(two.devicePixelRatio(), 2.0) << id;
        EXPECT_EQ(two.size(), one.size() * 2) << id;
        // size() counts pixels, deviceIndependentSize() divides them by the ratio: a picture of
        // 100 by 20 has a twin of 200 by 40, which at ratio 2 again takes up 100 by 20.
        EXPECT_EQ(two.deviceIndependentSize(), QSizeF(one.size())) << id;
    }
    EXPECT_EQ(LoadBitmapResource(IDB_LOGIN_BG, 1.0).size(), QSize(632, 353));
    EXPECT_TRUE(LoadIconResource(IDR_MAINFRAME).availableSizes().contains(QSize(96, 96)));
}

TEST(LoginBackground, ProgramFolderPictureOrTheBuiltInOne)
{
    TempDir dir;
    const std::string file = dir.File("LoginBGV3.bmp");
    const QPixmap builtIn = LoadBitmapResource(IDB_LOGIN_BG);

    // Missing file: the built-in picture.
    EXPECT_EQ(LoadLoginBackground(file).toImage(), builtIn.toImage());
    // A damaged file: the built-in picture too.
    WriteFile(file, "BM not really a bitmap");
    // The file begins with the letters of a bitmap but cannot be decoded, so its mere existence
    // must not be enough to choose it.
    EXPECT_EQ(LoadLoginBackground(file).toImage(), builtIn.toImage());
    // A real picture is used as it is.
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
    // The size differs from the built-in 632 by 353, and BMP keeps colours exactly, so a fall back
    // to the built-in picture would be noticed.
    const QImage loaded = LoadLoginBackground(file).toImage();
    EXPECT_EQ(loaded.size(), QSize(64, 32));
    EXPECT_EQ(loaded.pixelColor(5, 5), QColor(10, 200, 30));

    // The dialog reads it from the program folder.
    ScopedEnv program("QUORVEX_PROGRAM_DIR", dir.path());
    // Built after the variable is set, because the dialog picks its background during
    // construction.
    CLoginDlgV2View view;
    EXPECT_EQ(view.Background().size(), QSize(64, 32));
}

TEST(LoginLinks, AddressesOfTheServicePages)
{
    // This base has no closing slash, the one in LinkLabelsOpenTheServicePages has one; both must
    // give exactly one slash before the path.
    const LoginLinkAddresses l = MakeLoginLinks("https://web.example.com");
    EXPECT_EQ(l.registerPage, "https://web.example.com/register/login.aspx");
    EXPECT_EQ(l.findPassPage, "https://web.example.com/register/Products_findpass.aspx");
    EXPECT_EQ(l.homePage, "https://web.example.com/");
    // The scheme is recognised in capitals too, and both closing slashes are dropped.
    EXPECT_EQ(DisplayAddress("HTTP://www.example.com//"), "www.example.com");
    EXPECT_TRUE(IsWebAddress("http://www.example.com/a?b=1"));
    EXPECT_FALSE(IsWebAddress("ftp://www.example.com/"));
    // An address without a scheme is refused, even if it looks like a web host.
    EXPECT_FALSE(IsWebAddress("www.example.com"));
}

} // namespace
