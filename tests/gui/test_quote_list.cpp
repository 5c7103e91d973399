/*
 * Tests the A share quote list from its price table up to its window: cell text and colours,
 * sorting, change signals, repainting, stock pages, the watchlist and typed lookups. Report
 * records go into an inbox, a drain moves them into the quote table and hands on the rows that
 * changed, the model turns those into change signals, and the grid repaints what is in view. The
 * fixtures write a small code database into a temporary program folder, so a test makes the
 * database before it loads a table or builds a panel. Page and watchlist requests end in sinks
 * that record them and are cleared after use. A lookup blocks the key that started it until the
 * helper closes, so checks on the open helper sit in a timer queued beforehand.
 */
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "config/service_addresses.h"
#include "core/hq_manager.h"
#include "gui_wait.h"
#include "market/quote_table.h"
#include "quote_list_support.h"
#include "ui/mainframe/child_frames.h"
#include "ui/mainframe/main_frame.h"
#include "ui/quotes/key_helper_dlg.h"
#include "ui/quotes/quote_list_rules.h"
#include "ui/quotes/quote_table_model.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/stk_quote_panel.h"
#include "ui/quotes/stk_quote_view.h"
#include "ui/quotes/stock_page.h"
#include "ui/quotes/watch_add.h"

namespace {

const QString kDash = QStringLiteral("\u2014");

// The table keeps its text in GBK, while the expected strings here and the model's strings are
// compared as UTF-8, so raw cell text passes through this first.
std::string Utf8(const std::string& gbk)
{
    return GbkToUtf8(gbk);
}

// Counts paint events of a widget and keeps the rectangles painted.
struct PaintSpy : QObject {
    std::vector<QRect> rects;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(e)->rect());
        // False lets the event go on to the widget, so watching does not stop the painting.
        return false;
    }
};

// The ranges a model signals as changed, and any reset or layout change.
struct ChangeSpy {
    // First and last row of each signal, both inclusive, in the order they were sent.
    std::vector<std::pair<int, int>> ranges;
    int resets = 0, layouts = 0;
    explicit ChangeSpy(QAbstractItemModel* m)
    {
        // No receiver object is given, so these connections last as long as the model and hold
        // this spy's address: the model must signal nothing once the spy is gone.
        QObject::connect(m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            ranges.emplace_back(a.row(), b.row());
            // A changed row is signalled over its full width, from the first column to the last,
            // since one report can alter several cells.
            EXPECT_EQ(a.column(), 0);
            EXPECT_EQ(b.column(), kQuoteColumnCount - 1);
        });
        QObject::connect(m, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(m, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
    }
};

// A program folder whose Data/cod.db holds the given shares (and a fund and an index that the
// list must leave out).
class QuoteListTest : public ::testing::Test {
protected:
    // Must run before a panel is shown or a table is loaded from this folder. A failed assertion
    // here returns from this helper only; the test body itself carries on.
    void MakeDb(std::vector<TestShare> shares)
    {
        shares.push_back({"510050", "SH", "50ETF"});
        shares.push_back({"399001", "SZ", "深证成指"});
        ASSERT_TRUE(MakeCodeDb(tmp.path(), shares));
    }

    // Codes ascend with i, and a table loads in code order, so row i holds 600000 + i. The tests
    // lean on this when they use a row number as an offset to the code.
    static std::vector<TestShare> Numbered(int count)
    {
        std::vector<TestShare> shares;
        for (int i = 0; i < count; ++i)
            shares.push_back({std::to_string(600000 + i), "SH", "股票" + std::to_string(i)});
        return shares;
    }

    // The size is set before the panel is shown. The wait is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    std::unique_ptr<CStkQuotePanel> ShownPanel(QuoteListHooks hooks = {}, QSize size = {800, 400})
    {
        auto panel = std::make_unique<CStkQuotePanel>(std::move(hooks), hub);
        panel->resize(size);
        panel->show();
        EXPECT_TRUE(WaitFor([&] { return panel->isVisible() && panel->Grid()->isVisible(); }));
        return panel;
    }

    // Members are initialized in declaration order: tmp has to come first because prog reads its
    // path.
    TempDir tmp;
    ScopedEnv prog{"QUORVEX_PROGRAM_DIR", tmp.path()};
    CHQManager hub;
};

// In code order these become rows 0 to 3: 000001, 300750, 600000, 600004. Two codes start with 6
// and two names end in 银行, which gives the lookup tests two results each.
const std::vector<TestShare> kFourShares = {
    {"600000", "SH", "浦发银行"},
    {"600004", "SH", "白云机场"},
    {"000001", "SZ", "平安银行"},
    {"300750", "SZ", "宁德时代"},
};

// Feeds one report for three of the four shares and checks each cell twice, as the model's string
// and as the table's own text, together with its colour. 600000 gets no report, so that its row
// shows the state before any data.
TEST_F(QuoteListTest, CellTextAndColourFollowTheLastPriceAgainstThePreviousClose)
{
    MakeDb(kFourShares);
    QuoteTable table;
    ASSERT_TRUE(table.Load(tmp.path() + "/Data/cod.db"));
    ASSERT_EQ(table.RowCount(), 4); // the fund and the index are not A shares
    CQuoteTableModel model(table);

    std::string report;
    // 600004: no trade yet, no low yet.
    report += ReportRecord("SH", "600004", {.prevClose = 10, .low = 10000});
    // 000001: up; bid below, ask equal to the previous close.
    report += ReportRecord("SZ", "000001", {.prevClose = 10, .open = 10.2f, .high = 10.6f, .low = 9.9f,
                                            .last = 10.5f, .volume = 1000, .amount = 10500, .bid = 9.8f, .ask = 10});
    // 300750: down, and a last price equal in text to the previous close would be plain.
    report += ReportRecord("SZ", "300750", {.prevClose = 10.1f, .open = 10.1f, .high = 10.2f, .low = 9.5f,
                                            .last = 9.5f, .volume = 7, .amount = 66, .bid = 10.3f, .ask = 9.6f});
    CDataHandle inbox;
    inbox.Push(NODE_RPT, report);
    // The callback may ignore the changed rows because no view is attached: the model reads the
    // table anew on each call below.
    table.Drain(inbox, [](std::span<const int32_t>) {});

    const std::string D = "—";
    struct Case {
        const char* code;
        std::array<std::string, kQuoteColumnCount> text;
        const char* tones; // per column: P plain, R rise, F fall
    };
    // Expected changes follow from the last price less the previous close. For 000001, 10.50 -
    // 10.00 = 0.50, which is 5.00% of 10. For 300750, 9.50 - 10.10 = -0.60, which is -5.94% of
    // 10.10. Bid, ask, open, high and low are each coloured by their own comparison with that
    // close, so 300750 has a rising bid of 10.30 beside a falling ask of 9.60.
    const Case cases[] = {
        // Before any report: dashes for prices, empty volumes and amount.
        {"600000", {"600000", "浦发银行", D, D, D, D, D, "", "", D, D, D, D, ""}, "PPPPPPPPPPPPPP"},
        {"600004", {"600004", "白云机场", D, D, D, D, D, "0", "0", D, "10.00", D, D, "0"}, "PPPPPPPPPPPPPP"},
        {"000001",
         {"000001", "平安银行", "10.50", "5.00", "0.50", "9.80", "10.00", "1000", "1000", "10.20", "10.00",
          "10.60", "9.90", "10500"},
         "PPRRRFPPPRPRFP"},
        {"300750",
         {"300750", "宁德时代", "9.50", "-5.94", "-0.60", "10.30", "9.60", "7", "7", "10.10", "10.10", "10.20",
          "9.50", "66"},
         "PPFFFRFPPPPRFP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Rows are in code order, not in the order of the cases, so each row is looked up by its
        // code.
        const int row = table.Find(c.code);
        ASSERT_GE(row, 0);
        for (int col = 0; col < kQuoteColumnCount; ++col) {
            SCOPED_TRACE(QuoteColumnHeader(col));
            const QModelIndex index = model.index(row, col);
            EXPECT_EQ(model.data(index).toString().toStdString(), c.text[static_cast<size_t>(col)]);
            EXPECT_EQ(Utf8(std::string(QuoteCellText(table, row, col))), c.text[static_cast<size_t>(col)]);
            // A plain cell has no colour of its own: the model gives an invalid variant and the
            // view falls back to its palette.
            const QVariant colour = model.data(index, Qt::ForegroundRole);
            switch (c.tones[col]) {
            case 'R': EXPECT_EQ(colour.value<QColor>(), QColor(250, 60, 20)); break;
            case 'F': EXPECT_EQ(colour.value<QColor>(), QColor(16, 160, 0)); break;
            default: EXPECT_FALSE(colour.isValid()) << colour.value<QColor>().name().toStdString(); break;
            }
        }
    }

    // The same text on both sides is plain, not a fall of a few millionths.
    inbox.Push(NODE_RPT, ReportRecord("SZ", "300750", {.prevClose = 10.1f, .high = 10.1f, .low = 10.1f, .last = 10.1f,
                                                       .bid = 10.1f, .ask = 10.1f}));
    table.Drain(inbox, [](std::span<const int32_t>) {});
    const int row = table.Find("300750");
    for (int col : {COL_LAST, COL_CHANGE_PCT, COL_CHANGE, COL_BID, COL_ASK, COL_HIGH, COL_LOW})
        EXPECT_EQ(QuoteCellTone(table, row, col), CellTone::Plain) << QuoteColumnHeader(col);
    EXPECT_EQ(QuoteCellText(table, row, COL_CHANGE), "0.00");

    EXPECT_EQ(model.headerData(COL_CHANGE_PCT, Qt::Horizontal).toString(), QString::fromUtf8("涨幅%"));
    // A row before the first or a column past the last gives empty text instead of a read outside
    // the table.
    EXPECT_EQ(QuoteCellText(table, -1, 0), "");
    EXPECT_EQ(QuoteCellText(table, 0, kQuoteColumnCount), "");
}

// The state starts at column -1, meaning that nothing is sorted yet, so the first click on a
// column counts as a new one.
TEST(QuoteSortClicks, NewColumnAscendsSameColumnReverses)
{
    QuoteSortState s;
    EXPECT_EQ(s.Column(), -1);
    // The last step shows that only the latest column is remembered. Volume was ascending before
    // the click on the name; a direction kept per column would now turn it to descending, but it
    // starts ascending again.
    const std::pair<int, bool> expected[] = {
        {COL_VOLUME, true}, {COL_VOLUME, false}, {COL_VOLUME, true}, {COL_NAME, true}, {COL_VOLUME, true}};
    for (const auto& [column, ascending] : expected) {
        const QuoteSortState::Order o = s.Click(column);
        EXPECT_EQ(o.column, column);
        EXPECT_EQ(o.ascending, ascending);
    }
}

TEST(QuoteListRows, RunsAndMarkets)
{
    // Runs are inclusive pairs of first and last row: 1, 2, 3 join into {1, 3}, a lone 7 becomes
    // {7, 7}.
    const std::vector<int32_t> rows = {1, 2, 3, 7, 9, 10};
    EXPECT_EQ(ChangedRowRuns(rows), (std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {7, 7}, {9, 10}}));
    // Order and duplicates do not matter: 5, 3, 4, 4 still cover rows 3 to 5 without a gap and
    // give one run.
    const std::vector<int32_t> unsorted = {5, 3, 4, 4};
    EXPECT_EQ(ChangedRowRuns(unsorted), (std::vector<std::pair<int32_t, int32_t>>{{3, 5}}));
    EXPECT_TRUE(ChangedRowRuns({}).empty());
    // Market 0 starts at 600000 and 599999 still falls to market 1, so this pair pins the
    // boundary.
    EXPECT_EQ(MarketOfListedCode("600000"), 0);
    EXPECT_EQ(MarketOfListedCode("688981"), 0);
    EXPECT_EQ(MarketOfListedCode("599999"), 1);
    EXPECT_EQ(MarketOfListedCode("000001"), 1);
    EXPECT_EQ(MarketOfListedCode("300750"), 1);
}

TEST_F(QuoteListTest, HeaderClicksSortAndShowTheArrow)
{
    MakeDb(kFourShares);
    auto panel = ShownPanel();
    const QuoteTable& table = panel->Table();
    ASSERT_EQ(table.RowCount(), 4);
    EXPECT_EQ(table.Cell(0, COL_CODE), "000001"); // loaded in code order
    QHeaderView* header = panel->Grid()->horizontalHeader();
    EXPECT_FALSE(header->isSortIndicatorShown());

    std::string report;
    // The volumes all differ, so each sort has just one right order: ascending 10, 20, 30, 40 is
    // 600004, 300750, 600000, 000001.
    const std::pair<const char*, int64_t> volumes[] = {{"600000", 30}, {"600004", 10}, {"000001", 40}, {"300750", 20}};
    for (const auto& [code, volume] : volumes)
        report += ReportRecord(code[0] == '6' ? "SH" : "SZ", code, {.prevClose = 1, .last = 1, .volume = volume});
    panel->Inbox().Push(NODE_RPT, report);
    panel->DrainNow();

    // Reads the rows from the table itself, which shows that a sort moves the table's rows and not
    // only what the view displays.
    auto codes = [&] {
        std::vector<std::string> out;
        for (int r = 0; r < table.RowCount(); ++r)
            out.push_back(table.Cell(r, COL_CODE));
        return out;
    };
    // Ten pixels into the section keeps the press off its edge, where a header takes it as the
    // start of a resize.
    auto click = [&](int column) {
        SendClick(header->viewport(), {header->sectionViewportPosition(column) + 10, header->height() / 2});
    };
    click(COL_VOLUME);
    EXPECT_EQ(codes(), (std::vector<std::string>{"600004", "300750", "600000", "000001"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), COL_VOLUME);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    click(COL_VOLUME);
    EXPECT_EQ(codes(), (std::vector<std::string>{"000001", "600000", "300750", "600004"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Names by their GBK bytes: 白 B0D7, 宁 C4FE, 平 C6BD, 浦 C6D6.
    click(COL_NAME);
    // Byte order puts B0D7 before C4FE before C6BD before C6D6, so 白云机场 comes first and 浦发银行 last.
    // The name is a new column, hence ascending although the volume was just descending.
    EXPECT_EQ(codes(), (std::vector<std::string>{"600004", "300750", "000001", "600000"}));
    EXPECT_EQ(header->sortIndicatorSection(), COL_NAME);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The grid shows the new order.
    EXPECT_EQ(panel->Model()->data(panel->Model()->index(0, COL_CODE)).toString(), QStringLiteral("600004"));

    // Reports after a sort leave the order alone.
    panel->Inbox().Push(NODE_RPT, ReportRecord("SH", "600000", {.prevClose = 1, .last = 1, .volume = 1}));
    panel->DrainNow();
    EXPECT_EQ(codes(), (std::vector<std::string>{"600004", "300750", "000001", "600000"}));
}

TEST_F(QuoteListTest, DrainSignalsOnlyChangedRowsAndKeepsSelectionAndScroll)
{
    MakeDb(Numbered(300));
    auto panel = ShownPanel();
    CQVGridListCtrl* grid = panel->Grid();
    ASSERT_EQ(panel->Table().RowCount(), 300);
    // Row 150 is selected and row 140 scrolled to the top, so that both selection and scroll
    // position differ from what a reset view would have.
    grid->selectRow(150);
    grid->scrollTo(panel->Model()->index(140, 0), QAbstractItemView::PositionAtTop);
    const int scroll = grid->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    // Connected only after the selection and scrolling, so the ranges recorded come from the
    // drains below.
    ChangeSpy spy(panel->Model());

    std::string some;
    for (int i : {5, 6, 7, 100})
        some += ReportRecord("SH", std::to_string(600000 + i), {.prevClose = 5, .last = 5.5f, .volume = 10});
    panel->Inbox().Push(NODE_RPT, some);
    panel->Inbox().Push(NODE_RPT, some.substr(0, kQuoteReportSize - 1)); // dropped: no signal
    panel->Inbox().Push(NODE_RPT, some);                                 // changes nothing now
    panel->DrainNow();
    // Three blocks in one drain give one set of signals: rows 5, 6 and 7 join into a single range
    // and row 100 stands alone. The repeated block adds no range because its values are already in
    // the table.
    EXPECT_EQ(spy.ranges, (std::vector<std::pair<int, int>>{{5, 7}, {100, 100}}));

    spy.ranges.clear();
    std::string all;
    for (int i = 0; i < 300; ++i)
        all += ReportRecord("SH", std::to_string(600000 + i), {.prevClose = 5, .last = 4.5f, .volume = 20});
    panel->Inbox().Push(NODE_RPT, all);
    panel->DrainNow();
    // With every row changed the signal is one range over the list, not 300 single ones.
    EXPECT_EQ(spy.ranges, (std::vector<std::pair<int, int>>{{0, 299}}));
    // A model reset makes a view drop its selection and current row, so updates have to arrive as
    // data changes alone.
    EXPECT_EQ(spy.resets, 0);
    EXPECT_EQ(spy.layouts, 0);

    RunEventsFor(30);
    // Checked after the event loop has run, so that any layout or repaint the signals queued has
    // already had its effect.
    EXPECT_EQ(grid->currentIndex().row(), 150);
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 150);
    EXPECT_EQ(grid->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(panel->Model()->data(panel->Model()->index(150, COL_LAST)).toString(), QStringLiteral("4.50"));
}

// A model that notes every row the grid asks about.
class RecordingModel : public CQuoteTableModel {
public:
    using CQuoteTableModel::CQuoteTableModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.isValid())
            rows.insert(index.row());
        return CQuoteTableModel::data(index, role);
    }
    // Mutable because the view asks through the const data().
    mutable std::set<int> rows;
};

TEST_F(QuoteListTest, GridAsksForAndRepaintsOnlyRowsInView)
{
    MakeDb(Numbered(2000));
    QuoteTable table;
    ASSERT_TRUE(table.Load(tmp.path() + "/Data/cod.db"));
    // Table, model and grid are declared in this order because each one reads from the one before;
    // they are destroyed in reverse, the grid first.
    RecordingModel model(table);
    CQVGridListCtrl grid;
    grid.setModel(&model);
    grid.resize(800, 300);
    grid.show();
    ASSERT_TRUE(WaitFor([&] { return !model.rows.empty(); }));
    RunEventsFor(30);
    // The bounds asserted on last make the drains below meaningful: row 2 is surely in view, and
    // rows 500 and up are surely out of it.
    const auto [first, last] = grid.VisibleRows();
    ASSERT_EQ(first, 0);
    ASSERT_GT(last, 3);
    ASSERT_LT(last, 100);
    // The set is ordered, so its last element is the highest row asked for. One row past the last
    // visible one is tolerated.
    EXPECT_LE(*model.rows.rbegin(), last + 1) << "rows out of view were asked for";

    PaintSpy paints;
    grid.viewport()->installEventFilter(&paints);
    // Drains one report for the given rows and leaves in the spies only what that drain caused:
    // both are cleared just before it, and the events run afterwards deliver the queued paints.
    // Price and volume depend on the row, for example 5.02 and 3 for row 2, so each record changes
    // its row.
    auto drain = [&](const std::vector<int>& positions) {
        std::string report;
        for (int i : positions)
            report += ReportRecord("SH", table.Cell(i, COL_CODE), {.prevClose = 5, .last = 5.0f + i / 100.0f, .volume = i + 1});
        CDataHandle inbox;
        inbox.Push(NODE_RPT, report);
        model.rows.clear();
        paints.rects.clear();
        table.Drain(inbox, [&](std::span<const int32_t> rows) { model.NotifyRowsChanged(rows); });
        RunEventsFor(30);
    };

    drain({500, 501, 1500, 1999});
    EXPECT_TRUE(paints.rects.empty());
    EXPECT_TRUE(model.rows.empty());

    // One row in view and one far below. Signalled as separate ranges they repaint row 2 only; a
    // single range from 2 to 1200 would cover the rows beneath it as well.
    drain({2, 1200});
    ASSERT_FALSE(paints.rects.empty());
    // Paint rectangles and row positions are both in viewport coordinates, so they compare
    // directly: each repaint has to be exactly one row high.
    for (const QRect& r : paints.rects) {
        EXPECT_EQ(r.top(), grid.rowViewportPosition(2));
        EXPECT_EQ(r.height(), grid.rowHeight(2));
    }
    EXPECT_EQ(model.rows, std::set<int>{2});
}

TEST_F(QuoteListTest, ColumnsWidthsFontAndEmptyText)
{
    // The database still holds the fund and the index that MakeDb adds, so a row count of 0 also
    // shows that neither is listed.
    MakeDb({});
    auto panel = ShownPanel();
    CQVGridListCtrl* grid = panel->Grid();
    EXPECT_EQ(panel->Table().RowCount(), 0);
    QHeaderView* header = grid->horizontalHeader();
    ASSERT_EQ(header->count(), kQuoteColumnCount);
    const char* const headers[] = {"代码", "名称", "现价", "涨幅%", "日涨跌", "买入价", "卖出价",
                                   "总量", "现量", "今开", "昨收", "最高", "最低", "总金额"};
    for (int c = 0; c < kQuoteColumnCount; ++c) {
        EXPECT_EQ(header->sectionSize(c), 100);
        EXPECT_EQ(panel->Model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(headers[c]));
    }
    EXPECT_TRUE(header->sectionsMovable());
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    // The font is one and a half times the application's, and a row is 1.2 times the font's
    // height. The row height is a whole number of pixels, hence the tolerance of 1.
    EXPECT_NEAR(grid->font().pointSizeF(), QApplication::font().pointSizeF() * 1.5, 0.01);
    EXPECT_NEAR(grid->verticalHeader()->defaultSectionSize(), QFontMetricsF(grid->font()).height() * 1.2, 1.0);

    // An empty list says so.
    QImage image(grid->viewport()->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    grid->viewport()->render(&image);
    // Looks for one pixel that is neither the base colour nor the white the image was filled with,
    // and stops at the first. What the text says is not checked.
    bool inked = false;
    for (int y = 0; y < image.height() && !inked; ++y)
        for (int x = 0; x < image.width() && !inked; ++x)
            inked = image.pixelColor(x, y) != grid->palette().color(QPalette::Base) && image.pixelColor(x, y) != Qt::white;
    EXPECT_TRUE(inked) << "no text painted in the empty grid";
}

TEST_F(QuoteListTest, SubscribesToTheHubAndDrainsEverySecond)
{
    MakeDb(kFourShares);
    ASSERT_TRUE(hub.Start(-1));
    int requests = 0;
    // The hook runs while the panel is being shown, so the counter it refers to is declared before
    // the panel.
    auto panel = ShownPanel({.requestFullReports = [&] { ++requests; }});
    EXPECT_EQ(panel->RefreshTimer().interval(), 1000);
    EXPECT_TRUE(panel->RefreshTimer().isActive());
    // Only the first sizing asks the link for the full reports.
    panel->resize(500, 300);
    // The count was 1 from showing the panel at its first size, and the resize to 500 by 300 must
    // leave it there.
    RunEventsFor(20);
    EXPECT_EQ(requests, 1);

    const std::string record = ReportRecord("SH", "600000", {.prevClose = 10, .last = 10.25f, .volume = 5});
    ASSERT_EQ(hub.SendThreadData(NODE_RPT, record.data(), static_cast<int32_t>(record.size())), 1);
    const int row = panel->Table().Find("600000");
    // Nothing drains by hand here: the block goes from the hub to the panel's inbox and reaches
    // the table only on a tick of the refresh timer. Three seconds leave room for more than one
    // tick of 1000 ms.
    ASSERT_TRUE(WaitFor([&] { return panel->Table().Cell(row, COL_LAST) == "10.25"; }, 3000));

    // Gone from the hub with the panel: later blocks reach no freed inbox.
    panel.reset();
    // The hub is still running when the panel goes, so the panel has to leave a live hub. The
    // result is 1 again without the panel, so it does not tell whether anybody received the block.
    ASSERT_EQ(hub.SendThreadData(NODE_RPT, record.data(), static_cast<int32_t>(record.size())), 1);
    RunEventsFor(50);
    hub.Stop();
}

// Replaces the opening of stock pages with a list of addresses, so a test can check which pages
// were asked for and in what order.
class StockPageTest : public QuoteListTest {
protected:
    void SetUp() override
    {
        LoadedSettings();
        SetStockPageSink([this](const std::string& url) { urls.push_back(url); });
    }
    // The sink holds this fixture's address and would outlive it, so it is taken out after each
    // test.
    void TearDown() override { SetStockPageSink({}); }

    // The address expected for an A share; the code goes in unescaped, which is enough for the
    // plain digits used here.
    static std::string LogPage(const std::string& code)
    {
        return "http://web.test/Nuvaro/Track3/LogAnalyzers/Loghome.aspx?code=" + code + "&ztype=1";
    }
    std::vector<std::string> urls;
};

TEST_F(StockPageTest, AddressesByTypeOfSecurity)
{
    const std::string log = BuildDomainAddresses("http://web.test/", "", true).logAnalysis;
    const std::string data = BuildStockDataAddress("http://data.test");
    struct Case {
        const char* code;
        int market;
        std::string url;
    };
    // A shares of both markets go to the log page, the fund and the index to the data page with
    // their market number. In the last case &, = and / become %26, %3D and %2F, so an odd code
    // stays a single value and cannot add parameters to the query.
    const Case cases[] = {
        {"600000", 0, LogPage("600000")},
        {"000001", 1, LogPage("000001")}, // a Shenzhen A share
        {"510050", 0, "http://data.test/web/stock/stock_data.aspx?Market=0&SECCODE=510050"},
        {"399001", 1, "http://data.test/web/stock/stock_data.aspx?Market=1&SECCODE=399001"},
        {"1&x=/", 1, "http://data.test/web/stock/stock_data.aspx?Market=1&SECCODE=1%26x%3D%2F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StockPageAddress(c.code, c.market, log, data), c.url) << c.code;
    // Without a log page address an A share yields an empty string; it does not fall back to the
    // data page.
    EXPECT_EQ(StockPageAddress("600000", 0, "", data), "");
    // Traced from the left: %% becomes %, %s takes "1", %d takes "2", the unknown %x stays as
    // written, and the last %s stays too because no argument is left.
    EXPECT_EQ(ExpandAddressTemplate("a%%b%s%d%x%s", {"1", "2"}), "a%b12%x%s");

    OpenStockPage("600000", 0);
    OpenStockPage("510050", 0);
    EXPECT_EQ(urls, (std::vector<std::string>{LogPage("600000"),
                                              "http://data.test/web/stock/stock_data.aspx?Market=0&SECCODE=510050"}));
}

TEST_F(StockPageTest, EnterAndDoubleClickOpenTheFocusedRowsPage)
{
    MakeDb(kFourShares);
    auto panel = ShownPanel();
    CQVGridListCtrl* grid = panel->Grid();

    // Below the last row there is no cell; a double-click there takes the focused row too.
    const QPoint belowTheRows(40, grid->viewport()->height() - 5);
    // The rest of the test depends on this point, five pixels above the lower edge, lying under
    // the four rows.
    ASSERT_FALSE(grid->indexAt(belowTheRows).isValid());

    SendKey(grid, Qt::Key_Return, QStringLiteral("\r")); // no focused row yet
    SendClick(grid->viewport(), belowTheRows, true);
    EXPECT_TRUE(urls.empty());

    grid->setCurrentIndex(panel->Model()->index(panel->Table().Find("600000"), 0));
    SendKey(grid, Qt::Key_Return, QStringLiteral("\r"));
    const int row = panel->Table().Find("000001");
    // The double-click also moves the focus, from 600000 to 000001, which the click below the rows
    // relies on next.
    SendClick(grid->viewport(), grid->visualRect(panel->Model()->index(row, COL_NAME)).center(), true);
    EXPECT_EQ(urls, (std::vector<std::string>{LogPage("600000"), LogPage("000001")}));

    // No cell is hit, so the focused row 000001 opens once more. The right button does nothing,
    // which is why the list grows by one address and not two.
    SendClick(grid->viewport(), belowTheRows, true);
    SendClick(grid->viewport(), belowTheRows + QPoint(300, 0), true, Qt::RightButton);
    EXPECT_EQ(urls, (std::vector<std::string>{LogPage("600000"), LogPage("000001"), LogPage("000001")}));
}

TEST_F(StockPageTest, InsertAddsTheFocusedRowsStockToTheWatchlist)
{
    MakeDb(kFourShares);
    auto panel = ShownPanel();
    CQVGridListCtrl* grid = panel->Grid();
    std::vector<std::string> added;
    // The sink refers to the local vector, so it is cleared before the vector goes out of scope.
    SetWatchlistSink([&](QWidget*, const std::string& code) { added.push_back(code); });
    SendKey(grid, Qt::Key_Insert); // no focused row yet
    grid->setCurrentIndex(panel->Model()->index(panel->Table().Find("000001"), 0));
    SendKey(grid, Qt::Key_Insert);
    SetWatchlistSink({});
    EXPECT_EQ(added, std::vector<std::string>{"000001"});
    EXPECT_TRUE(urls.empty());
}

TEST_F(QuoteListTest, OpenedOnceInTheMainFrameEscapeBringsTheTrackingViewForward)
{
    MakeDb(kFourShares);
    CMainFrame frame(MainFrameHooks{});
    frame.resize(1000, 700);
    frame.show();
    CChildFrame* tracking = frame.AddTrackingView(new QLabel("tracking"));
    QMdiSubWindow* list = OpenQuoteList(frame, {}, hub);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->windowTitle(), QString::fromUtf8("A股报价"));
    auto* view = qobject_cast<CStkQuoteView*>(list->widget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Panel()->objectName(), QStringLiteral("Stock Quote Panel"));
    EXPECT_EQ(view->Panel()->Table().RowCount(), 4);
    ASSERT_TRUE(WaitFor([&] { return frame.MdiArea()->currentSubWindow() == list; }));

    frame.ActivateChild(tracking);
    // Opened again with the tracking view in front, the list is not built a second time: the same
    // sub-window comes back and is activated, and the frame still holds two.
    EXPECT_EQ(OpenQuoteList(frame, {}, hub), list);
    EXPECT_EQ(frame.MdiArea()->currentSubWindow(), list);
    EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 2);

    SendKey(view->Panel()->Grid(), Qt::Key_Escape, QStringLiteral("\x1b"));
    RunEventsFor(30);
    EXPECT_EQ(frame.MdiArea()->currentSubWindow(), tracking);
    // Escape only changes which window is in front; the list stays open behind the tracking view.
    EXPECT_EQ(frame.FindChild(ChildKind::QuoteList), list);
    EXPECT_TRUE(frame.QuoteListOpen());
}

TEST_F(QuoteListTest, TypedTextOpensTheKeyboardHelper)
{
    MakeDb(kFourShares);
    ASSERT_TRUE(CCodeTable::GetInstance().Open(tmp.path() + "/Data/cod.db"));
    auto panel = ShownPanel();
    struct Seen {
        bool visible = false;
        QString text;
        // Minus one tells "never looked" apart from a lookup that found nothing.
        int rows = -1;
    };
    // Returns what the helper showed; the call that typed returns when the helper closes.
    auto typeInto = [&](const std::function<void()>& type) {
        Seen seen;
        bool looked = false;
        // Queued before the key is sent, because typing blocks while the helper is open and this
        // then runs inside the helper's event loop. If no helper opens, typing returns at once and
        // it runs in the wait below. That wait matters for memory too: the callback refers to
        // locals of this call.
        QTimer::singleShot(0, [&] {
            CKeyHelperDlg& helper = CKeyHelperDlg::Instance();
            // Read before Escape is sent, since closing the helper clears the typed text.
            seen = {helper.isVisible(), helper.Edit()->text(), helper.Model()->rowCount()};
            looked = true;
            if (helper.isVisible())
                SendKey(helper.Edit(), Qt::Key_Escape, QStringLiteral("\x1b"));
        });
        type();
        // A key that opened nothing returned at once: the look is still to come.
        EXPECT_TRUE(WaitFor([&] { return looked; }));
        EXPECT_FALSE(CKeyHelperDlg::Instance().isVisible());
        EXPECT_TRUE(CKeyHelperDlg::Instance().TypedText().isEmpty());
        return seen;
    };

    Seen seen = typeInto([&] { SendKey(panel->Grid(), Qt::Key_6, QStringLiteral("6")); });
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.text, QStringLiteral("6"));
    EXPECT_EQ(seen.rows, 2); // 600000 and 600004

    // Text committed by an input method goes the same way.
    seen = typeInto([&] {
        QInputMethodEvent ime;
        ime.setCommitString(QString::fromUtf8("银行"));
        QApplication::sendEvent(panel->Grid(), &ime);
    });
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.text, QString::fromUtf8("银行"));
    EXPECT_EQ(seen.rows, 2); // 浦发银行, 平安银行
    // Qt offers input methods only to widgets with this attribute. The event above was sent
    // directly and would arrive without it, so it is checked separately.
    EXPECT_TRUE(panel->Grid()->testAttribute(Qt::WA_InputMethodEnabled));

    // Keys that type nothing stay with the grid.
    panel->Grid()->setCurrentIndex(panel->Model()->index(0, 0));
    SendKey(panel->Grid(), Qt::Key_Down);
    EXPECT_EQ(panel->Grid()->currentIndex().row(), 1);

    // Delete types no character, and a letter with Alt or Meta is a command: neither starts a
    // lookup. Other control characters do.
    struct Key {
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const Key keys[] = {
        {Qt::Key_Delete, QStringLiteral("\x7f"), Qt::NoModifier, false},
        {Qt::Key_Delete, QStringLiteral("\x7f"), Qt::KeypadModifier, false},
        {Qt::Key_A, QStringLiteral("a"), Qt::AltModifier, false},
        {Qt::Key_F, QStringLiteral("F"), Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::Key_6, QStringLiteral("6"), Qt::MetaModifier, false},
        {Qt::Key_Backspace, QStringLiteral("\b"), Qt::NoModifier, true},
        {Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier, true},
        {Qt::Key_6, QStringLiteral("6"), Qt::KeypadModifier, true},
    };
    for (const Key& k : keys) {
        seen = typeInto([&] { SendKey(panel->Grid(), k.key, k.text, k.modifiers); });
        EXPECT_EQ(seen.visible, k.opens) << "key " << k.key << " modifiers " << k.modifiers.toInt();
        // The field is compared only when the helper opened; otherwise its text says nothing about
        // this key.
        if (k.opens) {
            EXPECT_EQ(seen.text, k.text) << "key " << k.key;
        }
    }
    // Still row 1 from the Down key above: none of the keys in the table moved the list's row,
    // whether or not it opened the helper.
    EXPECT_EQ(panel->Grid()->currentIndex().row(), 1);
}

// Counts the events of one type that reach an object, for as long as it lives.
struct EventCounter : QObject {
    QObject* target;
    QEvent::Type type;
    // The caller's variable, which like the target has to outlive the counter.
    int& count;
    EventCounter(QObject* t, QEvent::Type ty, int& c) : target(t), type(ty), count(c)
    {
        target->installEventFilter(this);
    }
    ~EventCounter() override { target->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == type)
            ++count;
        return false;
    }
};

// Closes a helper left open after three seconds (a key meant to close it went astray) and
// keeps what its field showed then.
struct HelperLeftOpen {
    // A member, so its connection, which holds this struct's address, ends together with the
    // struct.
    QTimer timer;
    QString text;
    HelperLeftOpen()
    {
        // After firing once the timer is no longer active, which a waiting test can read as a sign
        // that the guard stepped in.
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            CKeyHelperDlg& helper = CKeyHelperDlg::Instance();
            if (helper.isVisible()) {
                // Taken before reject(), which closes the helper and with it clears the field's
                // typed text. Closing also lets the blocked key call return, so a test fails with
                // a message instead of hanging.
                text = helper.Edit()->text();
                helper.reject();
            }
        });
        timer.start(3000);
    }
};

// A typist quicker than the window system: the helper's window is not yet focused when the
// next keys arrive, and they come to the list's window instead.
TEST_F(StockPageTest, KeysTypedWhileTheHelperOpensAllReachItsField)
{
    MakeDb(kFourShares);
    ASSERT_TRUE(CCodeTable::GetInstance().Open(tmp.path() + "/Data/cod.db"));
    auto panel = ShownPanel();
    CQVGridListCtrl* grid = panel->Grid();
    panel->activateWindow();
    grid->setFocus();
    ASSERT_TRUE(WaitFor([&] { return panel->isActiveWindow() && grid->hasFocus(); }));
    // Keys are posted to the window and not to the grid, the way the window system delivers them,
    // so the normal routing to the focused widget is part of the test.
    QWindow* window = panel->windowHandle();
    ASSERT_NE(window, nullptr);

    HelperLeftOpen guard;

    // Queued all at once, before the first one is handled: "600000" and Enter.
    for (const QChar c : QStringLiteral("600000"))
        PostKey(window, Qt::Key_0 + (c.unicode() - u'0'), QString(c));
    // Last in the queue, behind six digits. The first digit opens the helper, and the other five
    // and this key are handled while it is open; a lost digit would leave more than one result or
    // the wrong text.
    PostKey(window, Qt::Key_Return, QStringLiteral("\r"));
    // Ends when a page is opened or when the guard has fired. The limit of 5 seconds lies beyond
    // the guard's 3, so on failure the text left in the field can still be reported.
    ASSERT_TRUE(WaitFor([&] { return !urls.empty() || !guard.timer.isActive(); }, 5000));
    EXPECT_TRUE(guard.text.isEmpty()) << "the helper was left open with " << guard.text.toStdString();
    // Enter took the one result of the whole text.
    EXPECT_EQ(urls, std::vector<std::string>{LogPage("600000")});
    EXPECT_FALSE(CKeyHelperDlg::Instance().isVisible());
    EXPECT_TRUE(CKeyHelperDlg::Instance().TypedText().isEmpty());
}

// While the helper is open the list takes neither clicks nor keys: keys go to the helper.
TEST_F(StockPageTest, WhileTheHelperIsOpenTheListTakesNoInput)
{
    MakeDb(kFourShares);
    ASSERT_TRUE(CCodeTable::GetInstance().Open(tmp.path() + "/Data/cod.db"));
    auto panel = ShownPanel();
    CQVGridListCtrl* grid = panel->Grid();
    QWindow* window = panel->windowHandle();
    ASSERT_NE(window, nullptr);
    const int focusedRow = panel->Table().Find("300750");
    // Row 1 has a neighbour on each side, so a Down or Up that wrongly reached the list would show
    // as a change of row.
    ASSERT_EQ(focusedRow, 1);
    grid->setCurrentIndex(panel->Model()->index(focusedRow, 0));
    const QModelIndex other = panel->Model()->index(panel->Table().Find("000001"), COL_NAME);

    // Mouse events as the window system delivers them, to the list's window.
    auto windowClick = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        // The point is given in viewport coordinates but the event goes to the panel's window, so
        // it is converted to the panel's and then to the screen's.
        const QPoint local = grid->viewport()->mapTo(panel.get(), at);
        QMouseEvent ev(type, QPointF(local), QPointF(panel->mapToGlobal(local)), Qt::LeftButton, buttons,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(window, &ev);
    };

    HelperLeftOpen guard;
    // Proves that the checks in the callback ran at all; without it a helper that never opened
    // could let them go by unnoticed.
    bool ran = false;
    // Queued before the 6 is sent below, so it runs inside the helper's event loop while that call
    // is still blocked.
    QTimer::singleShot(0, [&] {
        CKeyHelperDlg& helper = CKeyHelperDlg::Instance();
        EXPECT_TRUE(helper.isVisible());
        EXPECT_EQ(helper.Model()->rowCount(), 2); // 600000 and 600004
        const QPoint at = grid->visualRect(other).center();
        windowClick(QEvent::MouseButtonPress, at, Qt::LeftButton);
        windowClick(QEvent::MouseButtonRelease, at, Qt::NoButton);
        windowClick(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        windowClick(QEvent::MouseButtonRelease, at, Qt::NoButton);
        // This one goes straight to the viewport, past the window, so the grid has to refuse it on
        // its own account.
        SendClick(grid->viewport(), at, true);
        // An angle of -120 is one notch of a common mouse wheel, turned downwards.
        QWheelEvent wheel(QPointF(at), QPointF(grid->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(grid->viewport(), &wheel);
        EXPECT_EQ(grid->currentIndex().row(), focusedRow);
        EXPECT_TRUE(urls.empty());
        EXPECT_TRUE(helper.isVisible());

        // The list's window made active hands the activation back to the helper.
        int listActivations = 0;
        // Installed before the panel is activated, so that the activation cannot be missed, and
        // removed again when this callback ends.
        EventCounter activations(panel.get(), QEvent::WindowActivate, listActivations);
        panel->activateWindow();
        // Both conditions count: the list must really have been activated, and the helper must be
        // the active window afterwards.
        EXPECT_TRUE(WaitFor([&] { return listActivations > 0 && helper.isActiveWindow(); }))
            << listActivations << " activations of the list";

        // Down moves the helper's selection, not the list's row; Enter opens the helper's.
        SendKey(grid, Qt::Key_Down);
        EXPECT_EQ(grid->currentIndex().row(), focusedRow);
        // The key was sent to the grid but moved the helper from its first result, 600000, to its
        // second, 600004. This is the page expected at the end.
        EXPECT_EQ(helper.SelectedRow(), 1);
        ran = true;
        // Posted, not sent: Enter closes the helper, and this way it is handled only after the
        // callback has returned to the helper's loop.
        PostKey(window, Qt::Key_Return, QStringLiteral("\r"));
    });
    // Returns only when the helper has closed, so the checks after it see the final state.
    SendKey(grid, Qt::Key_6, QStringLiteral("6"));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(guard.text.isEmpty()) << "the helper was left open with " << guard.text.toStdString();
    EXPECT_FALSE(CKeyHelperDlg::Instance().isVisible());
    EXPECT_EQ(urls, std::vector<std::string>{LogPage("600004")});
    EXPECT_EQ(grid->currentIndex().row(), focusedRow);

    // Closed, it lets the list have its input again.
    RunEventsFor(20);
    // From row 1 up to row 0, and then a double-click opens 000001: the same kinds of input that
    // were ignored a moment ago work again.
    SendKey(grid, Qt::Key_Up);
    EXPECT_EQ(grid->currentIndex().row(), focusedRow - 1);
    SendClick(grid->viewport(), grid->visualRect(other).center(), true);
    EXPECT_EQ(urls, (std::vector<std::string>{LogPage("600004"), LogPage("000001")}));
}

} // namespace
