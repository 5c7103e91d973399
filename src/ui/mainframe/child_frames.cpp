/*
 * Gives child windows their kind and lets two of them turn every close request into a
 * closeRefused() signal.
 */
#include "ui/mainframe/child_frames.h"

#include <QCloseEvent>

CMdiChildFrame::CMdiChildFrame(ChildKind kind, QWidget* parent) : QMdiSubWindow(parent), m_kind(kind)
{
    // Deletion follows only an accepted close, so the two frames below, which ignore the event,
    // survive close requests.
    setAttribute(Qt::WA_DeleteOnClose);
}

CChildFrame::CChildFrame(QWidget* parent) : CMdiChildFrame(ChildKind::Tracking, parent)
{
    // No system menu, so no close box.
    setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowMinMaxButtonsHint);
}

void CChildFrame::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit closeRefused();
}

CStkQuoteChildFrame::CStkQuoteChildFrame(QWidget* parent) : CMdiChildFrame(ChildKind::QuoteList, parent)
{
}

void CStkQuoteChildFrame::closeEvent(QCloseEvent* event)
{
    event->ignore();
    emit closeRefused();
}
