#include <cstring>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>

#include "core/messages.h"
#include "gui_wait.h"
#include "market/stock_type.h"
#include "ui/mainframe/main_frame.h"
#include "ui/mainframe/status_panes.h"

namespace {

// A 71-byte index record: code text first, previous close at 23, latest at 39, amount at 51.
std::string IndexRecord(const char* code, float prevClose, float last, float amount)
{
    std::string r(71, '\0');
    std::memcpy(r.data(), code, std::strlen(code));
    std::memcpy(r.data() + 23, &prevClose, 4);
    std::memcpy(r.data() + 39, &last, 4);
    std::memcpy(r.data() + 51, &amount, 4);
    return r;
}

// The link's side of the index store: written under the lock, then the message is posted.
struct IndexStore {
    std::mutex lock;
    std::string sh, sz;
    void Set(int32_t market, std::string record)
    {
        std::lock_guard g(lock);
        (market == MARKET_SH ? sh : sz) = std::move(record);
    }
    std::string Get(int32_t market)
    {
        std::lock_guard g(lock);
        return market == MARKET_SH ? sh : sz;
    }
};

const QColor kRed(255, 0, 0);
const QColor kGreen(48, 128, 20);
const QColor kBlack(0, 0, 0);

class StatusPanesTest : public ::testing::Test {
protected:
    StatusPanesTest()
    {
        MainFrameHooks hooks;
        hooks.indexRecord = [this](int32_t m) { return store.Get(m); };
        hooks.session = [this] { return session; };
        frame = std::make_unique<CMainFrame>(std::move(hooks));
    }

    CStatusPanes* Panes() { return frame->StatusPanes(); }

    IndexStore store;
    FrameSessionState session;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(StatusPanesTest, IndexPanesShowLabelsUntilARecordArrives)
{
    EXPECT_EQ(Panes()->Text(0), QString::fromUtf8("上证"));
    EXPECT_EQ(Panes()->Text(1), QString::fromUtf8("深证"));
    // A record whose first eight bytes are zero counts as none.
    store.Set(MARKET_SH, IndexRecord("", 1.0f, 2.0f, 3.0f));
    PostMessage(frame.get(), WMU_INDEX_SH);
    RunEventsFor(50);
    EXPECT_EQ(Panes()->Text(0), QString::fromUtf8("上证"));
    EXPECT_EQ(Panes()->Colour(0), kBlack);
}

TEST_F(StatusPanesTest, IndexPanesFollowTheirRecordsWithUnitsAndColours)
{
    struct Case {
        float prevClose, last, amount;
        const char* text; // after the label
        QColor colour;
    };
    const Case cases[] = {
        // A fall that rounds to zero keeps its sign but stays black.
        {1.0f, 0.996f, 123456789.0f, "1.00    -0.00    -0.40%    1.23亿", kBlack},
        // Half a cent rounds away from zero: a rise, in red.
        {1.0f, 1.005f, 56789.0f, "1.01    0.01    0.50%    5.68万", kRed},
        {10.0f, 9.5f, 9999.0f, "9.50    -0.50    -5.00%    9999.00", kGreen},
        {2000.0f, 2012.34f, 100000000.0f, "2012.34    12.34    0.62%    1.00亿", kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        store.Set(MARKET_SH, IndexRecord("000001", c.prevClose, c.last, c.amount));
        store.Set(MARKET_SZ, IndexRecord("399001", c.prevClose, c.last, c.amount));
        PostMessage(frame.get(), WMU_INDEX_SH);
        ASSERT_TRUE(WaitFor([&] { return Panes()->Text(0) == QString::fromUtf8("上证") + QString::fromUtf8(c.text); }))
            << Panes()->Text(0).toStdString();
        EXPECT_EQ(Panes()->Colour(0), c.colour);
        // Pane 1 changes only on its own message.
        EXPECT_NE(Panes()->Text(1), QString::fromUtf8("深证") + QString::fromUtf8(c.text));
        PostMessage(frame.get(), WMU_INDEX_SZ);
        ASSERT_TRUE(WaitFor([&] { return Panes()->Text(1) == QString::fromUtf8("深证") + QString::fromUtf8(c.text); }));
        EXPECT_EQ(Panes()->Colour(1), c.colour);
    }
}

TEST(LinkPaneState, FollowsTheLoginFlags)
{
    struct Case {
        bool logined;
        int32_t reconnects;
        LinkPaneState state;
    };
    const Case cases[] = {
        {true, 0, LINK_PANE_CONNECTED},     {false, 0, LINK_PANE_CONNECTING},
        {false, 9, LINK_PANE_CONNECTING},   {false, 10, LINK_PANE_DISCONNECTED},
        {true, 10, LINK_PANE_CONNECTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkPaneStateOf(c.logined, c.reconnects), c.state) << c.logined << " " << c.reconnects;
}

TEST_F(StatusPanesTest, LinkPaneShowsTheStateItIsSent)
{
    // Built while logged in, the pane reads the login flags.
    session.logined = true;
    frame = std::make_unique<CMainFrame>([this] {
        MainFrameHooks hooks;
        hooks.session = [this] { return session; };
        return hooks;
    }());
    EXPECT_EQ(Panes()->Text(2), QString::fromUtf8("已连接到行情服务器"));

    // Later the state comes with the message: the login flags may have moved on by the time
    // it is handled (a given-up reconnection starts counting again at once).
    session = {false, false, 0};
    struct Case {
        LinkPaneState state;
        const char* text;
    };
    const Case cases[] = {
        {LINK_PANE_DISCONNECTED, "与行情服务器的连接已断开"},
        {LINK_PANE_CONNECTING, "正在连接行情服务器..."},
        {LINK_PANE_CONNECTED, "已连接到行情服务器"},
        {LINK_PANE_DISCONNECTED, "与行情服务器的连接已断开"},
        {static_cast<LinkPaneState>(7), "正在连接行情服务器..."},
    };
    bool viaPost = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both ways the login logic has: the posted message and the direct refresh.
        if (viaPost)
            frame->PostShowLinkState(c.state);
        else
            frame->RefreshLinkPane(c.state);
        viaPost = !viaPost;
        EXPECT_TRUE(WaitFor([&] { return Panes()->Text(2) == QString::fromUtf8(c.text); }))
            << Panes()->Text(2).toStdString();
    }
}

TEST_F(StatusPanesTest, StaleFeedMarksTheLinkPaneAndTheTooltipSaysWhy)
{
    session.logined = true;
    FeedFreshness feed;
    frame = std::make_unique<CMainFrame>([&] {
        MainFrameHooks hooks;
        hooks.session = [this] { return session; };
        hooks.feedFreshness = [&feed] { return feed; };
        return hooks;
    }());
    frame->resize(1000, 600);
    frame->show();
    QLabel* link = Panes()->Pane(2);
    const QString connected = QString::fromUtf8("已连接到行情服务器");
    ASSERT_EQ(link->text(), connected);
    EXPECT_EQ(link->toolTip(), QString::fromUtf8("尚未收到行情"));
    EXPECT_FALSE(Panes()->StaleMark()->isVisible());

    // Read once a second: the time of the last report, then the mark and the reason.
    feed.received = true;
    feed.lastReportUtcMs = QDateTime(QDate(2024, 6, 5), QTime(10, 31, 2)).toMSecsSinceEpoch();
    ASSERT_TRUE(WaitFor([&] { return link->toolTip() == QString::fromUtf8("行情更新于 10:31:02"); }, 3000))
        << link->toolTip().toStdString();
    EXPECT_FALSE(Panes()->StaleMark()->isVisible());

    feed.stale = true;
    feed.quietMs = 25400;
    ASSERT_TRUE(WaitFor([&] { return Panes()->StaleMark()->isVisible(); }, 3000));
    EXPECT_EQ(link->text(), connected);
    EXPECT_EQ(link->toolTip(), QString::fromUtf8("行情更新于 10:31:02\n交易时段内已 25 秒未收到行情推送"));
    EXPECT_EQ(Panes()->StaleMark()->toolTip(), link->toolTip());
    // A visible mark inside the pane, right of the text.
    const QRect mark = Panes()->StaleMark()->geometry();
    EXPECT_FALSE(Panes()->StaleMark()->pixmap().isNull());
    EXPECT_TRUE(link->rect().contains(mark)) << mark.x() << "," << mark.y() << " " << mark.width();
    EXPECT_GE(mark.left(), link->contentsMargins().left() + link->fontMetrics().horizontalAdvance(connected));
    // The mark stays at the pane's right edge when the frame is resized.
    frame->resize(1400, 600);
    ASSERT_TRUE(WaitFor([&] { return frame->width() == 1400; }));
    EXPECT_TRUE(link->rect().contains(Panes()->StaleMark()->geometry()));

    feed.stale = false;
    ASSERT_TRUE(WaitFor([&] { return !Panes()->StaleMark()->isVisible(); }, 3000));
    EXPECT_EQ(link->toolTip(), QString::fromUtf8("行情更新于 10:31:02"));
    EXPECT_EQ(link->text(), connected);
}

TEST_F(StatusPanesTest, PaneWidthsFollowTheFrameWidth)
{
    frame->show();
    for (int width : {1000, 701, 1600}) {
        frame->resize(width, 600);
        ASSERT_TRUE(WaitFor([&] { return frame->width() == width; }));
        const int index = (width - 200) / 2;
        EXPECT_EQ(Panes()->PaneWidth(0), index);
        EXPECT_EQ(Panes()->PaneWidth(1), index);
        EXPECT_EQ(Panes()->PaneWidth(2), 200);
        EXPECT_EQ(Panes()->Pane(1)->width(), index);
        EXPECT_EQ(Panes()->Pane(2)->x(), 2 * index);
    }
    // A frame narrower than the link pane leaves the index panes empty, not negative.
    EXPECT_EQ(StatusPaneWidths(150), (std::array<int, 3>{0, 0, 200}));
}

} // namespace
