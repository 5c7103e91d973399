/*
 * Draws a pixmap as a clickable area: a left press arms the button, and the release that follows
 * emits clicked() if it lands inside while the button is enabled.
 */
#include "ui/login/picture_button.h"

#include <QMouseEvent>
#include <QPainter>

CPictureButton::CPictureButton(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Focus can be moved here (the logic does after a refused name), but tabbing skips it.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CPictureButton::SetBitmap(const QPixmap& bitmap, int bitmapId)
{
    m_bitmap = bitmap;
    m_nBitmapId = bitmapId;
    update();
}

QSize CPictureButton::sizeHint() const
{
    // The size is in logical pixels: a bitmap 200 pixels wide with device pixel ratio 2 asks for
    // 100.
    return m_bitmap.isNull() ? QSize(16, 16) : m_bitmap.deviceIndependentSize().toSize();
}

void CPictureButton::paintEvent(QPaintEvent*)
{
    if (m_bitmap.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(QPoint(0, 0), m_bitmap);
}

void CPictureButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled()) {
        m_bPressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CPictureButton::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = m_bPressed;
    // Disarmed before any test or signal, so a release outside the picture drops the click and a
    // slot of clicked() finds the button already reset.
    m_bPressed = false;
    if (event->button() == Qt::LeftButton && wasPressed && isEnabled()
        && rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
