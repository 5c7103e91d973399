/*
 * Tests the helper window that finds stocks as the user types, first its plain rules and then the
 * live window against a small code table. The fixture builds the table in a temporary folder,
 * opens it as the process's table and collects the addresses of opened pages in a list. Showing
 * the helper blocks until it closes, so the steps of each test run from a timer inside that call.
 * The window is a single shared instance, so the tests also check that one use leaves no text for
 * the next.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTimer>

#include "gui_wait.h"
#include "quote_list_support.h"
#include "ui/quotes/key_helper_dlg.h"
#include "ui/quotes/watch_add.h"
#include "ui/quotes/key_helper_rules.h"
#include "ui/quotes/stock_page.h"

namespace {

// Plain functions without a window: the row's text, the window's corner and the moves of the
// selection.
TEST(KeyHelperRules, RowTextPlacementAndMoves)
{
    // The code, nine spaces, the name, nine spaces and the initials. The name is GBK in the match
    // and converted only for the comparison.
    const CodeMatch match{"600000", Utf8ToGbk("浦发银行"), "PFYH", 0};
    EXPECT_EQ(GbkToUtf8(KeyHelperRowText(match)), "600000         浦发银行         PFYH");

    // Leaves 16 pixels on the right and 10 below: 1920 - 16 - 230 = 1674 and 1040 - 10 - 190 =
    // 840.
    EXPECT_EQ(KeyHelperTopLeft(QRect(0, 0, 1920, 1040), QSize(230, 190)), QPoint(1920 - 16 - 230, 1040 - 10 - 190));
    // A work area that does not start at the origin (a task bar on the left or on top).
    EXPECT_EQ(KeyHelperTopLeft(QRect(60, 30, 800, 570), QSize(200, 100)), QPoint(60 + 800 - 16 - 200, 30 + 570 - 10 - 100));

    // A selection of -1 means that no row is selected. It stays -1 whatever the step, even with
    // rows to move to; otherwise the result stops at the first and last row.
    struct Move {
        int selected, count, step, expected;
    };
    const Move moves[] = {
        {0, 3, +1, 1}, {2, 3, +1, 2}, {1, 3, -1, 0}, {0, 3, -1, 0}, {-1, 3, +1, -1}, {-1, 0, -1, -1}, {0, 1, +1, 0},
    };
    for (const Move& m : moves)
        EXPECT_EQ(KeyHelperMoveSelection(m.selected, m.count, m.step), m.expected)
            << m.selected << " of " << m.count << " step " << m.step;
}

// A code table in a program folder, opened as the process's table, and a page sink.
class KeyHelperTest : public ::testing::Test {
protected:
    // The program folder variable is already set by the fixture's member, so the table opens the
    // database just made there. Opening before making it would find no such data.
    void SetUp() override
    {
        LoadedSettings();
        const std::vector<TestShare> shares = {
            {"600000", "SH", "浦发银行"}, {"600004", "SH", "白云机场"}, {"600036", "SH", "招商银行"},
            {"000001", "SZ", "平安银行"}, {"300750", "SZ", "宁德时代"}, {"510050", "SH", "50ETF"},
            {"159915", "SZ", "创业板ETF"},
        };
        ASSERT_TRUE(MakeCodeDb(tmp.path(), shares));
        ASSERT_TRUE(CCodeTable::GetInstance().Open());
        SetStockPageSink([this](const std::string& url) { urls.push_back(url); });
    }
    // The sink holds a pointer to this fixture, so it is taken out before the fixture is
    // destroyed.
    void TearDown() override { SetStockPageSink({}); }

    // Types `first` into a closed helper and runs `body` while it is open; KeyHelperShow
    // returns when the helper closes (the body must close it, or it is closed after).
    void WhileOpen(const QString& first, const std::function<void(CKeyHelperDlg&)>& body)
    {
        bool ran = false;
        // The timer can fire only once KeyHelperShow runs its event loop, which is when the helper
        // is open. The flag shows afterwards that the body really ran.
        QTimer::singleShot(0, [&] {
            CKeyHelperDlg& helper = CKeyHelperDlg::Instance();
            EXPECT_TRUE(helper.isVisible());
            body(helper);
            ran = true;
            // A failed ASSERT returns from the body early. Closing the helper here keeps
            // KeyHelperShow from waiting forever.
            if (helper.isVisible())
                helper.reject();
        });
        KeyHelperShow(nullptr, first);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(CKeyHelperDlg::Instance().isVisible());
    }

    static std::vector<std::string> Rows(CKeyHelperDlg& helper)
    {
        std::vector<std::string> rows;
        for (int r = 0; r < helper.Model()->rowCount(); ++r)
            rows.push_back(helper.Model()->data(helper.Model()->index(r, 0)).toString().toStdString());
        return rows;
    }
    // Asks the table itself and formats its matches, so the comparison covers both the rows and
    // their order. Where the content matters, the tests add literal rows.
    static std::vector<std::string> Expected(const std::string& typedUtf8)
    {
        std::vector<CodeMatch> matches;
        CCodeTable::GetInstance().Search(Utf8ToGbk(typedUtf8), matches);
        std::vector<std::string> rows;
        for (const CodeMatch& m : matches)
            rows.push_back(GbkToUtf8(KeyHelperRowText(m)));
        return rows;
    }

    // The folder has to be declared before the variable, whose initial value is the folder's path.
    TempDir tmp;
    ScopedEnv prog{"QUORVEX_PROGRAM_DIR", tmp.path()};
    std::vector<std::string> urls;
};

TEST_F(KeyHelperTest, OpensWithTheTypedTextListsMatchesAndSearchesOnEveryEdit)
{
    WhileOpen(QStringLiteral("6"), [&](CKeyHelperDlg& helper) {
        EXPECT_EQ(helper.windowTitle(), QString::fromUtf8("键盘精灵"));
        EXPECT_EQ(helper.Edit()->text(), QStringLiteral("6"));
        EXPECT_EQ(helper.Edit()->cursorPosition(), 1);
        const std::vector<std::string> rows = Rows(helper);
        EXPECT_EQ(rows, Expected("6"));
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows.front(), "600000         浦发银行         PFYH");
        EXPECT_EQ(helper.SelectedRow(), 0);

        // Input that arrives while the helper is open lands in its field (an input method's
        // second half, say) without searching.
        KeyHelperShow(nullptr, QStringLiteral("0"));
        // This second call comes from inside the first one's loop; it has to add its text and
        // return, not wait for the helper to close.
        EXPECT_EQ(helper.Edit()->text(), QStringLiteral("60"));
        EXPECT_EQ(helper.Edit()->cursorPosition(), 2);

        // Typing in the field searches with the whole text.
        SendKey(helper.Edit(), Qt::Key_0, QStringLiteral("0"));
        SendKey(helper.Edit(), Qt::Key_0, QStringLiteral("0"));
        SendKey(helper.Edit(), Qt::Key_3, QStringLiteral("3"));
        // "60" from before plus the three keys gives 60003, which only 600036 begins with.
        EXPECT_EQ(helper.TypedText(), QStringLiteral("60003"));
        EXPECT_EQ(Rows(helper), Expected("60003"));
        EXPECT_EQ(Rows(helper), std::vector<std::string>{"600036         招商银行         ZSYH"});

        // Initials and Chinese text.
        helper.Edit()->selectAll();
        SendKey(helper.Edit(), Qt::Key_P, QStringLiteral("p"));
        EXPECT_EQ(Rows(helper), Expected("p"));
        EXPECT_FALSE(Rows(helper).empty());
        helper.Edit()->selectAll();
        // Key 0 with a text is how committed input method text arrives. Three of the names contain
        // 银行, each after two other characters, so the search is not limited to the start of a
        // name.
        SendKey(helper.Edit(), 0, QString::fromUtf8("银行"));
        EXPECT_EQ(Rows(helper), Expected("银行"));
        EXPECT_EQ(Rows(helper).size(), 3u);

        // Nine bytes or more find nothing; the helper stays open.
        helper.Edit()->selectAll();
        SendKey(helper.Edit(), 0, QStringLiteral("600000000"));
        EXPECT_TRUE(Rows(helper).empty());
        // No rows means no selection, so Return and Down below have nothing to act on and must
        // leave the helper open.
        EXPECT_EQ(helper.SelectedRow(), -1);
        EXPECT_TRUE(helper.isVisible());
        SendKey(helper.Edit(), Qt::Key_Return, QStringLiteral("\r")); // nothing to open
        SendKey(helper.Edit(), Qt::Key_Down);
        EXPECT_TRUE(helper.isVisible());

        // Deleting the last character closes it.
        helper.Edit()->setText(QStringLiteral("6"));
        SendKey(helper.Edit(), Qt::Key_Backspace, QStringLiteral("\b"));
        EXPECT_FALSE(helper.isVisible());
    });
    // Return was pressed on an empty list, and no page may have come of it.
    EXPECT_TRUE(urls.empty());
    EXPECT_TRUE(CKeyHelperDlg::Instance().TypedText().isEmpty());
}

TEST_F(KeyHelperTest, UpDownStopAtTheEndsAndEnterOpensTheSelectedPage)
{
    WhileOpen(QStringLiteral("60000"), [&](CKeyHelperDlg& helper) {
        // 600036 differs at the fifth digit, so only two rows are left, enough to try both ends.
        ASSERT_EQ(Rows(helper).size(), 2u); // 600000, 600004
        SendKey(helper.Edit(), Qt::Key_Up);
        EXPECT_EQ(helper.SelectedRow(), 0);
        SendKey(helper.Edit(), Qt::Key_Down);
        EXPECT_EQ(helper.SelectedRow(), 1);
        SendKey(helper.Edit(), Qt::Key_Down);
        EXPECT_EQ(helper.SelectedRow(), 1);
        EXPECT_EQ(helper.Edit()->text(), QStringLiteral("60000")); // the keys never reach the field
        SendKey(helper.Edit(), Qt::Key_Return, QStringLiteral("\r"));
        EXPECT_FALSE(helper.isVisible());
    });
    // Down moved to the second row, so the page is that of 600004 and not of the first match.
    EXPECT_EQ(urls, std::vector<std::string>{
                        "http://web.test/Nuvaro/Track3/LogAnalyzers/Loghome.aspx?code=600004&ztype=1"});

    // The next character starts a new text; a fund opens its data page on a double-click.
    WhileOpen(QStringLiteral("5"), [&](CKeyHelperDlg& helper) {
        EXPECT_EQ(helper.Edit()->text(), QStringLiteral("5"));
        const std::vector<std::string> rows = Rows(helper);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows, Expected("5"));
        // Code, gap and name make 6 + 9 + 5 = 20 bytes; what follows them is not checked here.
        EXPECT_EQ(rows.front().substr(0, 6 + 9 + 5), "510050         50ETF");
        QListView* list = helper.List();
        // The row's rectangle is in viewport coordinates, so the click goes to the viewport. The
        // last argument makes it a double-click.
        SendClick(list->viewport(), list->visualRect(helper.Model()->index(0, 0)).center(), true);
        EXPECT_FALSE(helper.isVisible());
    });
    // The list still holds the address from the first half, so the fund's page is the second.
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[1], "http://data.test/web/stock/stock_data.aspx?Market=0&SECCODE=510050");
}

TEST_F(KeyHelperTest, InsertAddsTheSelectedStockToTheWatchlistAndCloses)
{
    std::vector<std::string> added;
    // The sink refers to a local variable, so it has to be removed before this test returns.
    SetWatchlistSink([&](QWidget*, const std::string& code) { added.push_back(code); });
    WhileOpen(QStringLiteral("60000"), [&](CKeyHelperDlg& helper) {
        SendKey(helper.Edit(), Qt::Key_Down);
        SendKey(helper.Edit(), Qt::Key_Insert);
        EXPECT_FALSE(helper.isVisible());
    });
    SetWatchlistSink({});
    EXPECT_EQ(added, std::vector<std::string>{"600004"});
    EXPECT_TRUE(urls.empty()) << "no page opens";
}

TEST_F(KeyHelperTest, EscapeClosesAndForgetsTheTextAtTheBottomRightOfTheWorkArea)
{
    WhileOpen(QStringLiteral("3"), [&](CKeyHelperDlg& helper) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The window may reach its final place only after it is shown, so the right edge is
        // awaited. It is worked out as x + width because QRect::right() is one less.
        ASSERT_TRUE(WaitFor([&] {
            const QRect f = helper.frameGeometry();
            return f.x() + f.width() == area.x() + area.width() - 16;
        }));
        const QRect f = helper.frameGeometry();
        EXPECT_EQ(f.y() + f.height(), area.y() + area.height() - 10);
        SendKey(helper.Edit(), Qt::Key_Escape, QStringLiteral("\x1b"));
        EXPECT_FALSE(helper.isVisible());
    });
    EXPECT_TRUE(CKeyHelperDlg::Instance().TypedText().isEmpty());
    // Both the remembered text and the field have to be empty, or the next opening would begin
    // with old input.
    EXPECT_TRUE(CKeyHelperDlg::Instance().Edit()->text().isEmpty());
    EXPECT_TRUE(urls.empty());

    // Nothing typed: nothing opens, and the call does not wait.
    KeyHelperShow(nullptr, QString());
    EXPECT_FALSE(CKeyHelperDlg::Instance().isVisible());
}

} // namespace
