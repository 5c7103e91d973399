#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Moving a captionless window by a left press anywhere on its free surface, as a caption
// would: the window system moves it where it can (which also works where a window may not
// place itself), else the window follows the pointer.
class WindowDrag {
public:
    // Each returns true when it took the event (and accepted it).
    bool Press(QWidget& window, QMouseEvent* event);
    bool Move(QWidget& window, QMouseEvent* event);
    bool Release(QMouseEvent* event);

private:
    bool m_dragging = false;
    QPoint m_offset;
};
