/*
 * Creates the quote list's view and places it in the main frame, reusing a list that is already
 * open.
 */
#include "ui/quotes/stk_quote_view.h"

#include <QMdiSubWindow>

#include "core/hq_manager.h"
#include "ui/mainframe/main_frame.h"
#include "ui/quotes/quote_list_rules.h"
#include "ui/quotes/qv_grid_list_ctrl.h"

CStkQuoteView::CStkQuoteView(QuoteListHooks hooks, QWidget* parent)
    : CStkQuoteView(std::move(hooks), CHQManager::GetInstance(), parent)
{
}

CStkQuoteView::CStkQuoteView(QuoteListHooks hooks, CHQManager& hub, QWidget* parent)
    : QWidget(parent), m_pPanel(new CStkQuotePanel(std::move(hooks), hub, this))
{
    m_pPanel->setObjectName(QStringLiteral("Stock Quote Panel"));
    // Focus given to the view lands on the grid, where the panel's event filter picks up the keys.
    setFocusProxy(m_pPanel->Grid());
}

void CStkQuoteView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the panel, so it is sized here; its own first resize is what triggers the
    // request for full reports.
    m_pPanel->setGeometry(0, 0, width(), height());
}

QMdiSubWindow* OpenQuoteList(CMainFrame& frame, const QuoteListHooks& hooks)
{
    return OpenQuoteList(frame, hooks, CHQManager::GetInstance());
}

QMdiSubWindow* OpenQuoteList(CMainFrame& frame, const QuoteListHooks& hooks, CHQManager& hub)
{
    if (QMdiSubWindow* existing = frame.FindChild(ChildKind::QuoteList)) {
        frame.ActivateChild(existing);
        return existing;
    }
    // The constructor takes the hooks by value, so the caller's object is copied and stays usable.
    auto* view = new CStkQuoteView(hooks, hub);
    return frame.AddQuoteList(view, QString::fromUtf8(kQuoteListTitle));
}
