/*
 * Where the window system takes the move, no later event is needed here; otherwise Press, Move and
 * Release share m_dragging and m_offset.
 */
#include "ui/window_drag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

bool WindowDrag::Press(QWidget& window, QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    event->accept();
    if (QWindow* handle = window.windowHandle(); handle != nullptr && handle->startSystemMove())
        return true;
    m_dragging = true;
    // A press at (130, 90) on a frame at (100, 80) stores (30, 10); a pointer at (150, 95) then
    // gives (120, 85).
    m_offset = event->globalPosition().toPoint() - window.frameGeometry().topLeft();
    return true;
}

bool WindowDrag::Move(QWidget& window, QMouseEvent* event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return false;
    window.move(event->globalPosition().toPoint() - m_offset);
    event->accept();
    return true;
}

bool WindowDrag::Release(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return false;
    m_dragging = false;
    event->accept();
    return true;
}
