#pragma once

#include <QWidget>

#include "ui/quotes/stk_quote_panel.h"

class CMainFrame;
class QMdiSubWindow;

// The quote list's view: fills its frame's client area with the panel.
class CStkQuoteView : public QWidget {
    Q_OBJECT
public:
    explicit CStkQuoteView(QuoteListHooks hooks, CHQManager& hub, QWidget* parent = nullptr);
    explicit CStkQuoteView(QuoteListHooks hooks, QWidget* parent = nullptr);

    CStkQuotePanel* Panel() const { return m_pPanel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CStkQuotePanel* m_pPanel;
};

// Command 32775: the first call builds the list ("A股报价") in the main frame, later calls
// bring the existing one forward. Returns the list's frame.
QMdiSubWindow* OpenQuoteList(CMainFrame& frame, const QuoteListHooks& hooks);
QMdiSubWindow* OpenQuoteList(CMainFrame& frame, const QuoteListHooks& hooks, CHQManager& hub);
