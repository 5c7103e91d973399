/*
 * A click is a left press followed by a left release inside the label; dragging off before
 * releasing cancels it.
 */
#include "ui/login/link_label.h"

#include <QMouseEvent>

CLinkLabel::CLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(255, 0, 0));
    setPalette(pal);
    setAutoFillBackground(false);
    setCursor(Qt::PointingHandCursor);
}

void CLinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_bPressed = true;
        // Accepting the press makes Qt send the release here too; an ignored press would go on to
        // the parent widget.
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = m_bPressed;
    m_bPressed = false;
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
