// The 自选股 window's content over a real quote table of watched rows: keys, header clicks,
// the 序 column, greyed unknown codes, and the alert dialog's checks.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "gui_wait.h"
#include "market/quote_records.h"
#include "ui/quotes/alert_dlg.h"
#include "ui/quotes/qv_grid_list_ctrl.h"
#include "ui/quotes/watch_panel.h"
#include "ui/quotes/watch_table_model.h"
#include "watch/watch_quotes.h"

namespace {

// The list the hooks change, as the owner of the list does: changed, then shown again.
struct Owner {
    WatchQuotes quotes{[] {
        return std::unordered_map<std::string, std::string>{{"600000", "A"}, {"600036", "B"}, {"000001", "C"}};
    }};
    WatchList list;
    CWatchPanel* panel = nullptr;

    WatchPanelHooks Hooks()
    {
        WatchPanelHooks h;
        h.remove = [this](const std::string& code) { Apply([&] { list.Remove(code); }, true); };
        h.move = [this](const std::string& code, int delta) { Apply([&] { list.Move(code, delta); }, false); };
        h.setAlerts = [this](const std::string& code, const AlertConditions& a) { list.SetAlerts(code, a); };
        return h;
    }
    template <class F> void Apply(F change, bool keepSort)
    {
        change();
        quotes.SetList(list);
        panel->OnListChanged(keepSort);
    }
};

std::vector<std::string> Codes(const WatchQuotes& q)
{
    std::vector<std::string> out;
    for (int r = 0; r < q.Table().RowCount(); ++r)
        out.push_back(q.Table().Cell(r, COL_CODE));
    return out;
}

std::string Record(const char* market, const char* code, float last)
{
    QuoteReportRecord r;
    r.leading = 1;
    r.SetMarket(market);
    r.SetCode(code);
    r.prevClose = 10.0f;
    r.last = r.open = r.high = r.low = last;
    return r.Encode();
}

void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(w, &press);
}

} // namespace

TEST(WatchPanel, KeysSortingAndTheUserOrder)
{
    Owner owner;
    for (const char* code : {"600000", "600036", "000001", "999999"})
        owner.list.Add(code);
    owner.quotes.SetList(owner.list);
    CWatchPanel panel(owner.quotes, owner.Hooks());
    owner.panel = &panel;
    panel.resize(900, 400);
    panel.show();

    owner.quotes.Inbox().Push(NODE_RPT, Record("SH", "600000", 9.0f) + Record("SH", "600036", 12.0f)
                                            + Record("SZ", "000001", 10.5f));
    std::vector<FiredAlert> fired;
    owner.quotes.Drain(0, [&](std::span<const int32_t> rows) { panel.OnRowsChanged(rows); }, fired);

    CWatchTableModel* model = panel.Model();
    ASSERT_EQ(model->columnCount(), kQuoteColumnCount + 1);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("序"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("代码"));
    EXPECT_EQ(model->data(model->index(1, 0)).toInt(), 2);
    EXPECT_EQ(model->data(model->index(1, 3)).toString(), QStringLiteral("12.00"));
    // The code the code table does not know: listed, greyed, with a dash for its name.
    EXPECT_EQ(model->data(model->index(3, 2)).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(model->data(model->index(3, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));

    // 现价 sorts ascending, then descending; 序 brings the user's order back.
    panel.SortBySection(CWatchTableModel::Section(COL_LAST));
    panel.SortBySection(CWatchTableModel::Section(COL_LAST));
    EXPECT_EQ(Codes(owner.quotes), (std::vector<std::string>{"600036", "000001", "600000", "999999"}));
    EXPECT_EQ(model->data(model->index(0, 0)).toInt(), 2) << "序 keeps each code's place in the user's order";
    panel.SortBySection(CWatchTableModel::kOrderColumn);
    EXPECT_EQ(Codes(owner.quotes), (std::vector<std::string>{"600000", "600036", "000001", "999999"}));

    // Ctrl+Down moves the focused stock; Delete removes it and the focus stays in place.
    panel.FocusCode("600036");
    Key(panel.Grid(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(Codes(owner.quotes), (std::vector<std::string>{"600000", "000001", "600036", "999999"}));
    EXPECT_EQ(panel.FocusedCode(), "600036");
    Key(panel.Grid(), Qt::Key_Up, Qt::ControlModifier);
    Key(panel.Grid(), Qt::Key_Up, Qt::ControlModifier);
    Key(panel.Grid(), Qt::Key_Up, Qt::ControlModifier); // already first: nothing
    EXPECT_EQ(Codes(owner.quotes), (std::vector<std::string>{"600036", "600000", "000001", "999999"}));
    // A move while sorted shows the user's order again; a removal keeps the sort.
    panel.SortBySection(CWatchTableModel::Section(COL_LAST));
    EXPECT_FALSE(owner.quotes.InUserOrder());
    panel.FocusCode("000001");
    Key(panel.Grid(), Qt::Key_Delete);
    EXPECT_FALSE(owner.quotes.InUserOrder());
    EXPECT_EQ(owner.list.Size(), 3u);
    EXPECT_FALSE(owner.list.Contains("000001"));
    EXPECT_EQ(owner.quotes.Table().Cell(owner.quotes.Table().Find("600000"), COL_LAST), "9.00")
        << "the rows keep their quotes";
    panel.FocusCode("600000");
    Key(panel.Grid(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_TRUE(owner.quotes.InUserOrder());
    EXPECT_EQ(Codes(owner.quotes), (std::vector<std::string>{"600036", "999999", "600000"}));
}

TEST(WatchPanel, AlertDialogKeepsOnlyValidConditions)
{
    AlertConditions given;
    given[AlertKind::PriceAtMost] = 9.5;
    CAlertDlg dlg(QStringLiteral("600000 A"), given);
    EXPECT_TRUE(dlg.Check(AlertKind::PriceAtMost)->isChecked());
    EXPECT_EQ(dlg.Edit(AlertKind::PriceAtMost)->text(), QStringLiteral("9.50"));
    EXPECT_FALSE(dlg.Check(AlertKind::RiseAtLeast)->isChecked());

    // Typing a limit turns its condition on; a bad one keeps the dialog open and says why.
    QTest::keyClicks(dlg.Edit(AlertKind::RiseAtLeast), QStringLiteral("abc"));
    EXPECT_TRUE(dlg.Check(AlertKind::RiseAtLeast)->isChecked());
    dlg.accept();
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_FALSE(dlg.ErrorLabel()->text().isEmpty());
    EXPECT_EQ(dlg.Conditions(), given);

    dlg.Edit(AlertKind::RiseAtLeast)->setText(QStringLiteral("5"));
    dlg.Check(AlertKind::PriceAtMost)->setChecked(false);
    dlg.Edit(AlertKind::FallAtLeast)->setText(QStringLiteral("150")); // not checked: ignored
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    AlertConditions expected;
    expected[AlertKind::RiseAtLeast] = 5;
    EXPECT_EQ(dlg.Conditions(), expected);
}

TEST(WatchPanel, AlertDialogShowsStoredLimitsThatReadBackUnchanged)
{
    // The file takes limits with more than two decimals; OK in a dialog opened on them must
    // give them back as they were, not rounded (10.13) or refused (0.00).
    AlertConditions given;
    given[AlertKind::PriceAtLeast] = 10.125;
    given[AlertKind::PriceAtMost] = 0.0000000000000000001;
    given[AlertKind::RiseAtLeast] = 5;
    given[AlertKind::FallAtLeast] = 0.004;
    CAlertDlg dlg(QStringLiteral("600000 A"), given);
    EXPECT_EQ(dlg.Edit(AlertKind::PriceAtLeast)->text(), QStringLiteral("10.125"));
    EXPECT_EQ(dlg.Edit(AlertKind::RiseAtLeast)->text(), QStringLiteral("5.00"));
    EXPECT_EQ(dlg.Edit(AlertKind::FallAtLeast)->text(), QStringLiteral("0.004"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << dlg.ErrorLabel()->text().toStdString();
    EXPECT_EQ(dlg.Conditions(), given);
}
