/*
 * Draws wrapped plain text and turns a left press and release into a click. Painting and height
 * measurement go through the same layout helpers, so BlockHeight agrees with what paintEvent draws
 * for the same text, font and width. The pen comes from CurrentColor, which reads the hover flag
 * that the enter and leave events keep.
 */
#include "ui/popup/x_static.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>


namespace {

// Lays the text out in lines of `width`; returns the block's height.
qreal Layout(QTextLayout& layout, qreal width)
{
    qreal y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QTextOption Options(bool centred)
{
    QTextOption o(centred ? Qt::AlignHCenter : Qt::AlignLeft);
    // Chinese lines break between any two characters, and a long address breaks too.
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

} // namespace

CxStatic::CxStatic(QWidget* parent) : QWidget(parent)
{
    // The field's default alone would not let the mouse through; this call sets the widget
    // attribute to match it.
    SetNotify(false);
}

void CxStatic::SetText(const QString& text)
{
    m_text = text;
    update();
}

void CxStatic::SetTextColor(const QColor& colour)
{
    m_colour = colour;
    update();
}

void CxStatic::EnableHover(bool on)
{
    m_bHoverOn = on;
    setAttribute(Qt::WA_Hover, on);
    update();
}

void CxStatic::SetNotify(bool on)
{
    m_bNotify = on;
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

void CxStatic::SetFont(const QString& family, int pixelHeight, int weight)
{
    // Changing a copy of the current font keeps an underline set earlier by SetUnderline.
    QFont f = font();
    f.setFamilies({family});
    f.setPixelSize(pixelHeight);
    f.setWeight(static_cast<QFont::Weight>(weight));
    setFont(f);
}

void CxStatic::SetUnderline(bool on)
{
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

int CxStatic::BlockHeight() const
{
    QTextLayout layout(m_text, font());
    layout.setTextOption(Options(m_bCentred));
    // Rounds to the nearest pixel: 47.6 gives 48, 47.3 gives 47.
    return static_cast<int>(Layout(layout, width()) + 0.5);
}

void CxStatic::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QTextLayout layout(m_text, font());
    layout.setTextOption(Options(m_bCentred));
    const qreal height = Layout(layout, width());
    // A block 40 high in a control 60 high starts at 10; one taller than the control starts at 0,
    // so its first lines stay visible and the end is clipped.
    const qreal top = m_bVCentre && height < this->height() ? (this->height() - height) / 2 : 0;
    QPainter p(this);
    p.setClipRect(rect());
    p.setPen(CurrentColor());
    layout.draw(&p, QPointF(0, top));
}

void CxStatic::enterEvent(QEnterEvent* event)
{
    // Tracked even with hover off, so EnableHover(true) under a resting mouse takes effect at its
    // repaint.
    m_bHovering = true;
    if (m_bHoverOn)
        update();
    QWidget::enterEvent(event);
}

void CxStatic::leaveEvent(QEvent* event)
{
    m_bHovering = false;
    if (m_bHoverOn)
        update();
    QWidget::leaveEvent(event);
}

void CxStatic::mousePressEvent(QMouseEvent* event)
{
    if (m_bNotify && event->button() == Qt::LeftButton) {
        m_bPressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CxStatic::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = m_bPressed;
    // Cleared on every release, so a press that ends outside the control cannot pair with a later
    // release.
    m_bPressed = false;
    if (m_bNotify && wasPressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
