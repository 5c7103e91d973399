/*
 * Checks the decisions behind the web windows as plain function calls, with no browser window,
 * server or event loop. The larger rules are tables: a row holds an input and its expected answer,
 * one loop runs the rows, and a failure prints enough to find the row. The key-taking test also
 * loops over rows, but feeds each answer back in as the state for the next call. Input decisions
 * are checked on hand-filled BrowserInput values first and then on real Qt events passed through
 * DescribeInput, so a failure shows which of the two steps went wrong.
 */
#include <string>

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/web/input_filter.h"
#include "ui/web/web_rules.h"

namespace {

// Gives back raw bytes, not text: the user name is GBK, and bytes such as D5 C5 are not valid
// UTF-8, so a detour through QString would change them.
std::string PercentDecoded(const QByteArray& value)
{
    return QByteArray::fromPercentEncoding(value).toStdString();
}

} // namespace

// The source has to begin with the exact word Succeed. Case counts, and a blank, a line break or a
// tag before the word fails; what follows it is not looked at, so Succeeded passes like
// Succeed|user=1.
TEST(TrackViewRules, ValidationAnswer)
{
    struct Case {
        const char* source;
        bool ok;
    };
    const Case cases[] = {
        {"Succeed", true},        {"Succeed|user=1", true}, {"Succeeded", true},
        {"Succeed\r\nx", true},   {" Succeed", false},      {"\nSucceed", false},
        {"succeed", false},       {"SUCCEED", false},       {"Succee", false},
        {"", false},              {"Failed", false},        {"<pre>Succeed</pre>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidationSucceeded(QString::fromUtf8(c.source)), c.ok) << c.source;
}

TEST(TrackViewRules, ValidateAddressCarriesTheEncodedUser)
{
    // GBK bytes for the two characters, then signs that mean something in an address: a bare &
    // would end the value, a bare # would start a fragment, and %41 would decode to the letter A.
    const std::string gbkUser = "\xD5\xC5 \xC8\xFD+&#%41"; // 张 三+&#%41
    const std::string address = BuildValidateAddress(
        "http://h/Nuvaro/UserCenter/Validate.aspx?UserName=%s&Validate=%s&Version=%d", gbkUser,
        "0123456789abcdef0123456789ABCDEF", 1234);
    // Bytes above 7F become lower-case escapes, the signs + & # % upper-case ones, and the blank
    // stays as it is. The % of %41 turns into %25, giving %2541, which decodes to the typed text
    // %41 again.
    EXPECT_EQ(address, "http://h/Nuvaro/UserCenter/Validate.aspx?UserName=%d5%c5 %c8%fd%2B%26%23%2541"
                       "&Validate=0123456789abcdef0123456789ABCDEF&Version=1234");

    // As a URL the blank is escaped like a browser does; the value still decodes to the name.
    const QUrl url = WebAddressToUrl(address);
    ASSERT_TRUE(url.isValid());
    // FullyEncoded keeps the escapes as they are sent. The default form of query() may decode some
    // of them, and the name could then no longer be compared byte by byte.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    EXPECT_FALSE(query.contains(' '));
    // Splitting at & works because the name's own & is escaped as %26. The first part is then the
    // user name with its key, and cutting off the 9 bytes of UserName= leaves the value.
    const QByteArray userValue = query.split('&').at(0).mid(QByteArray("UserName=").size());
    EXPECT_EQ(PercentDecoded(userValue), gbkUser);
    EXPECT_TRUE(query.endsWith("&Version=1234"));
    // A # left bare in the name would end the query there, and the Validate and Version values
    // would move into the fragment, which is not sent to a server.
    EXPECT_FALSE(url.hasFragment());
}

// The time given becomes the x value, so two calls with different times give different addresses
// and a copy cached for one does not answer for the other.
TEST(TrackViewRules, MainPageAddressDefeatsCaches)
{
    EXPECT_EQ(BuildMainPageAddress("http://h/Nuvaro/Track3/Default.aspx", 1700000000),
              "http://h/Nuvaro/Track3/Default.aspx?x=1700000000");
}

// The validation page is checked whether or not the pop-ups are subscribed. A main page asks for
// the pop-ups only while they are not, so a reload in the same login asks for nothing.
TEST(TrackViewRules, DocumentComplete)
{
    using A = DocumentCompleteAction;
    struct Case {
        const char* address;
        const char* webMainUrl;
        bool subscribed;
        A action;
    };
    // The configured text may stand anywhere in the address: Main.aspx is found although ?x=1
    // follows it. NewIndex.aspx counts with its query. The session-out page is ruled out before
    // these matches, since its own query can name such a page, as next=NewIndex.aspx does. Case
    // counts here too.
    const Case cases[] = {
        {"http://h/Nuvaro/UserCenter/Validate.aspx?UserName=a", "", false, A::CheckValidation},
        {"http://h/Nuvaro/UserCenter/Validate.aspx?UserName=a", "Main.aspx", true, A::CheckValidation},
        {"http://h/Nuvaro/Track3/Default.aspx", "", false, A::RequestPopMsgs},
        {"http://h/Nuvaro/Track3/Default.aspx", "", true, A::None},
        // The fixed page counts only at the very end of the address.
        {"http://h/Nuvaro/Track3/Default.aspx?x=1", "", false, A::None},
        {"http://h/Nuvaro/Track3/Default.aspx?x=1", "Nuvaro/Track3/Default.aspx", false, A::RequestPopMsgs},
        {"http://h/Main.aspx?x=1", "Main.aspx", false, A::RequestPopMsgs},
        {"http://h/a/NewIndex.aspx?id=1", "", false, A::RequestPopMsgs},
        {"http://h/a/NewIndex.aspx?id=1", "", true, A::None},
        {"http://h/Nuvaro/Track3/SessionOut.aspx?user=a&next=NewIndex.aspx", "", false, A::None},
        {"http://h/Nuvaro/Track3/SessionOut.aspx?p=Main.aspx", "Main.aspx", false, A::None},
        {"http://h/a/nuvaro/track3/default.aspx", "", false, A::None},
        {"http://h/other.aspx", "Main.aspx", false, A::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideDocumentComplete(QString::fromUtf8(c.address), QString::fromUtf8(c.webMainUrl),
                                         c.subscribed),
                  c.action)
            << c.address << " / " << c.webMainUrl << " / " << c.subscribed;
    }
}

// The date picker has no answer of its own but keeps the state it finds: true after the search
// page, false after the start page or the banner. The search page counts only with the ? behind
// its name, even when nothing follows the ?.
TEST(TrackViewRules, PageTakesKeysOnThePaperSearchPageAndItsDatePicker)
{
    struct Step {
        const char* address;
        bool takesKeys;
    };
    // A sequence of navigations, each starting from the state the one before left.
    const Step steps[] = {
        {"http://h/Nuvaro/Track3/Default.aspx", false},
        {"http://h/My97DatePicker/My97DatePicker.htm", false},
        {"http://h/Paper/Paper_search.aspx?id=3", true},
        {"http://h/My97DatePicker/My97DatePicker.htm", true},
        {"http://h/My97DatePicker/My97DatePicker.htm", true},
        {"http://h/ad/banner.htm", false},
        {"http://h/My97DatePicker/My97DatePicker.htm", false},
        {"http://h/Paper/Paper_search.aspx", false},
        {"http://h/Paper/Paper_search.aspx?", true},
        {"http://h/Paper/Paper_search.aspx?id=4", true},
    };
    // Carried from row to row, so the rows can't be reordered or dropped singly: the two picker
    // rows expecting true depend on the search page before them.
    bool state = false;
    for (const Step& s : steps) {
        state = NextPageTakesKeys(state, QString::fromUtf8(s.address));
        EXPECT_EQ(state, s.takesKeys) << s.address;
    }
}

// Message pages go to the browser window and other links to the tracking view; an empty link goes
// nowhere.
TEST(TrackViewRules, PopMsgLinkTarget)
{
    EXPECT_EQ(ChoosePopMsgLinkTarget(""), PopMsgLinkTarget::None);
    EXPECT_EQ(ChoosePopMsgLinkTarget("Nuvaro/MessageView.aspx?id=3"), PopMsgLinkTarget::BrowserWindow);
    EXPECT_EQ(ChoosePopMsgLinkTarget("Nuvaro/Message/Message.aspx?id=1"), PopMsgLinkTarget::BrowserWindow);
    // Here the Message folder is missing from the path, and on the next line the ? after the page
    // name. Either is enough to make it an ordinary link for the tracking view.
    EXPECT_EQ(ChoosePopMsgLinkTarget("Nuvaro/Message.aspx?id=1"), PopMsgLinkTarget::TrackView);
    EXPECT_EQ(ChoosePopMsgLinkTarget("Nuvaro/MessageView.aspx"), PopMsgLinkTarget::TrackView);
    EXPECT_EQ(ChoosePopMsgLinkTarget("Nuvaro/Track3/Stock.aspx?code=600000"), PopMsgLinkTarget::TrackView);
}

// The folder name register must stand between slashes and in lower case, so registered.aspx and
// Register/ don't match. The text openclient=1 counts only directly after the ?, and its end is
// not checked: openclient=10 matches, x=1&openclient=1 does not.
TEST(BrowserWindowRules, SystemBrowserList)
{
    struct Case {
        const char* address;
        bool system;
    };
    const Case cases[] = {
        {"http://h/register/index.aspx", true},  {"http://h/a/register/", true},
        {"http://h/page.aspx?openclient=1", true}, {"http://h/page.aspx?openclient=10", true},
        {"http://h/page.aspx?x=1&openclient=1", false}, {"http://h/Register/index.aspx", false},
        {"http://h/registered.aspx", false},      {"http://h/page.aspx?openclient=0", false},
        {"about:blank", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpensInSystemBrowser(QString::fromUtf8(c.address)), c.system) << c.address;
    // A message page is known by its folder, its name and the ? behind it; the query itself may be
    // empty.
    EXPECT_TRUE(IsMessagePage(QStringLiteral("http://h/Nuvaro/Message/Message.aspx?id=1")));
    EXPECT_TRUE(IsMessagePage(QStringLiteral("http://h/Nuvaro/Message/Message.aspx?")));
    EXPECT_FALSE(IsMessagePage(QStringLiteral("http://h/Nuvaro/Message/Message.aspx")));
    EXPECT_FALSE(IsMessagePage(QStringLiteral("http://h/Nuvaro/MessageView.aspx?id=1")));
}

// The width is the smaller of 1022 and the work area's right edge (its x plus its width), and the
// height is three fifths of the width: 1022 * 3 / 5 gives 613. The top edge is kept.
TEST(BrowserWindowRules, Placement)
{
    struct Case {
        // Of the frame only the position counts, as its size is replaced by the computed one. The
        // exception is a work area with no room, where the frame comes back whole.
        QRect frame, work, placed;
    };
    // The left edge stays if x plus the new width is at most the right edge: 258 + 1022 = 1280
    // fits, 259 + 1022 = 1281 does not and moves to 2. With a work area at -500 and 800 wide the
    // right edge is 300, so the window becomes 300 x 180.
    const Case cases[] = {
        // Too wide for where it stands: moved to the left edge 2.
        {{400, 50, 663, 445}, {0, 0, 1280, 984}, {2, 50, 1022, 613}},
        {{400, 50, 663, 445}, {0, 0, 1000, 740}, {2, 50, 1000, 600}},
        // Fits: the left edge stays; exactly at the right edge still fits.
        {{100, 80, 300, 200}, {0, 0, 1280, 984}, {100, 80, 1022, 613}},
        {{258, 0, 10, 10}, {0, 0, 1280, 984}, {258, 0, 1022, 613}},
        {{259, 0, 10, 10}, {0, 0, 1280, 984}, {2, 0, 1022, 613}},
        // The right edge counts from the desktop's origin, not the work area's.
        {{1500, 10, 10, 10}, {1280, 0, 1280, 1024}, {1500, 10, 1022, 613}},
        {{300, 10, 10, 10}, {-500, 0, 800, 600}, {2, 10, 300, 180}},
        // Height is cut, not rounded.
        {{0, 0, 10, 10}, {0, 0, 999, 700}, {0, 0, 999, 599}},
        {{0, 0, 10, 10}, {0, 0, 4, 700}, {0, 0, 4, 2}},
        // No room at all: unchanged.
        {{30, 30, 100, 100}, {-800, 0, 800, 600}, {30, 30, 100, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceBrowserWindow(c.frame, c.work), c.placed) << c.frame.x() << "," << c.work.width();
}

// TypedCharacter is the answer for a key press that carries a printable character without Ctrl or
// Alt; Shift and the keypad don't change that.
TEST(BrowserInputRules, Decisions)
{
    using V = InputVerdict;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    struct Case {
        const char* name;
        BrowserInput in;
        V verdict;
    };
    // The text is given as a real key event carries it. Ctrl+C brings the control character 03 and
    // Enter brings \r, so having some text is not enough to count as typing.
    auto key = [](QEvent::Type t, int k, Qt::KeyboardModifiers m, const char* text) {
        BrowserInput in;
        in.type = t;
        in.key = k;
        in.modifiers = m;
        in.text = QString::fromUtf8(text);
        return in;
    };
    // button is the one that changed, held the ones down afterwards. A release therefore names a
    // button but holds none, and a drag names none but holds one.
    auto mouse = [](QEvent::Type t, Qt::MouseButton b, Qt::MouseButtons held, Qt::KeyboardModifiers m) {
        BrowserInput in;
        in.type = t;
        in.button = b;
        in.buttons = held;
        in.modifiers = m;
        return in;
    };
    // In the override stage S and P pass with Ctrl alone, while an added Shift or Alt drops them.
    // A release passes even with Ctrl. The Chinese row has key code 0, so the character can be
    // known only by its text.
    const Case cases[] = {
        {"Ctrl+C", key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "\x03"), V::Drop},
        {"Ctrl+P", key(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier, "\x10"), V::Drop},
        {"Ctrl alone", key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, ""), V::Drop},
        {"F5", key(QEvent::KeyPress, Qt::Key_F5, none, ""), V::Drop},
        {"Shift+F5", key(QEvent::KeyPress, Qt::Key_F5, Qt::ShiftModifier, ""), V::Drop},
        {"Ctrl+N override", key(QEvent::ShortcutOverride, Qt::Key_N, Qt::ControlModifier, "\x0e"), V::Drop},
        // The window's accelerators for saving and printing the page pass to its shortcuts;
        // their key presses never reach the page.
        {"Ctrl+S override", key(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier, "\x13"), V::Pass},
        {"Ctrl+P override", key(QEvent::ShortcutOverride, Qt::Key_P, Qt::ControlModifier, "\x10"), V::Pass},
        {"Ctrl+Shift+P override", key(QEvent::ShortcutOverride, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, ""), V::Drop},
        {"Ctrl+Alt+S override", key(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier, ""), V::Drop},
        {"Ctrl+S", key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "\x13"), V::Drop},
        {"F5 override", key(QEvent::ShortcutOverride, Qt::Key_F5, none, ""), V::Drop},
        {"a override", key(QEvent::ShortcutOverride, Qt::Key_A, none, "a"), V::Pass},
        {"Ctrl+C release", key(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, "\x03"), V::Pass},
        {"a", key(QEvent::KeyPress, Qt::Key_A, none, "a"), V::TypedCharacter},
        {"Shift+A", key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A"), V::TypedCharacter},
        {"keypad 6", key(QEvent::KeyPress, Qt::Key_6, Qt::KeypadModifier, "6"), V::TypedCharacter},
        {"space", key(QEvent::KeyPress, Qt::Key_Space, none, " "), V::TypedCharacter},
        {"Chinese", key(QEvent::KeyPress, 0, none, "中"), V::TypedCharacter},
        {"Esc", key(QEvent::KeyPress, Qt::Key_Escape, none, "\x1b"), V::Pass},
        {"Enter", key(QEvent::KeyPress, Qt::Key_Return, none, "\r"), V::Pass},
        {"keypad Enter", key(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r"), V::Pass},
        {"Backspace", key(QEvent::KeyPress, Qt::Key_Backspace, none, "\b"), V::Pass},
        {"Tab", key(QEvent::KeyPress, Qt::Key_Tab, none, "\t"), V::Pass},
        {"Alt+a", key(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier, "a"), V::Pass},
        {"Left arrow", key(QEvent::KeyPress, Qt::Key_Left, none, ""), V::Pass},
        {"right press", mouse(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, none), V::Drop},
        {"right double", mouse(QEvent::MouseButtonDblClick, Qt::RightButton, Qt::RightButton, none), V::Drop},
        {"right release", mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, none), V::Drop},
        {"left press", mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, none), V::Pass},
        {"Shift left press", mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier), V::Drop},
        {"Ctrl left press", mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier), V::Drop},
        {"Alt left press", mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier), V::Pass},
        {"Shift left double", mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier), V::Pass},
        {"left release", mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier), V::Pass},
        {"middle press", mouse(QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, none), V::Pass},
        {"move", mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, none), V::Pass},
        {"drag", mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, none), V::Drop},
        {"right drag", mouse(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, none), V::Drop},
        {"move with Shift", mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, Qt::ShiftModifier), V::Drop},
        {"move with Ctrl", mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, Qt::ControlModifier), V::Drop},
        {"move with Alt", mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, Qt::AltModifier), V::Pass},
        {"context menu", mouse(QEvent::ContextMenu, Qt::NoButton, Qt::NoButton, none), V::Drop},
        {"wheel", mouse(QEvent::Wheel, Qt::NoButton, Qt::NoButton, none), V::Pass},
    };
    // For the mouse the kind of event matters: Shift with a left press is dropped, but with a
    // double click or a release it passes. A move is dropped while the left or right button, Shift
    // or Ctrl is held; Alt makes no difference.
    for (const Case& c : cases)
        EXPECT_EQ(DecideBrowserInput(c.in), c.verdict) << c.name;
}

// The table above skips DescribeInput, so these events show that type, key, modifiers, text and
// buttons arrive in the fields the decision reads.
TEST(BrowserInputRules, DescribesRealEvents)
{
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    EXPECT_EQ(DecideBrowserInput(DescribeInput(ctrlC)), InputVerdict::Drop);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    const BrowserInput in = DescribeInput(letter);
    EXPECT_EQ(in.text, QStringLiteral("x"));
    EXPECT_EQ(DecideBrowserInput(in), InputVerdict::TypedCharacter);

    const QPointF at(5, 5);
    // A move event has no button of its own, so this is told from a plain move only by the held
    // buttons being copied.
    QMouseEvent drag(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(DecideBrowserInput(DescribeInput(drag)), InputVerdict::Drop);
    QMouseEvent shiftClick(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton,
                           Qt::ShiftModifier);
    EXPECT_EQ(DecideBrowserInput(DescribeInput(shiftClick)), InputVerdict::Drop);
    // The same press as the one before but without Shift. The two answers differ, which shows that
    // the modifiers are carried over.
    QMouseEvent click(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(DecideBrowserInput(DescribeInput(click)), InputVerdict::Pass);
}

TEST(TrackViewRules, AddressTitles)
{
    // The escapes D5 C5 are not valid UTF-8 and stay escaped when an address is made readable,
    // while %20 becomes a blank. The second row below is that mixed form.
    const QUrl url(QStringLiteral("http://127.0.0.1:8080/Nuvaro/UserCenter/Validate.aspx?UserName=%D5%C5%20a&Validate=abc"));
    struct Case {
        const char* title;
        bool address;
    };
    // The host and port alone already count as an address. Port 80801 begins with the same digits
    // as 8080 but is another port, so a matching start of the text is not enough.
    const Case cases[] = {
        {"127.0.0.1:8080/Nuvaro/UserCenter/Validate.aspx?UserName=%D5%C5%20a&Validate=abc", true},
        {"127.0.0.1:8080/Nuvaro/UserCenter/Validate.aspx?UserName=%D5%C5 a&Validate=abc", true},
        {"http://127.0.0.1:8080/Nuvaro/UserCenter/Validate.aspx?UserName=%D5%C5%20a&Validate=abc", true},
        {"127.0.0.1:8080", true},
        {"Quorvex 跟踪首页", false},
        {"127.0.0.1:80801/x", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAddressTitle(QString::fromUtf8(c.title), url), c.address) << c.title;
    EXPECT_TRUE(IsAddressTitle(QStringLiteral("example.com/a?b=1"), QUrl(QStringLiteral("https://example.com/a?b=1"))));
    // about:blank has no host, so there is nothing for the title to match.
    EXPECT_FALSE(IsAddressTitle(QStringLiteral("example.com/a"), QUrl(QStringLiteral("about:blank"))));
}
