/*
 * Lays out and paints the frame's status bar: two index panes and a link pane with an amber mark
 * for a stale feed. Widths come from the frame through SetFrameWidth and are kept in m_widths;
 * Layout places the labels by them, and runs again on a resize and when the stale state changes.
 * Texts and colours go straight into the labels, and Colour reads back from their palette.
 */
#include "ui/mainframe/status_panes.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// An amber warning triangle with an exclamation mark, drawn here so that it looks the same
// under every style and icon theme.
QPixmap StaleMarkPixmap(int size, qreal ratio)
{
    // The ratio is set before the painter opens, so all drawing below is in layout pixels: size 16
    // at ratio 1.5 gives a 24 x 24 bitmap still drawn as 16 x 16.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath triangle;
    triangle.moveTo(s / 2, 1);
    triangle.lineTo(s - 1, s - 1);
    triangle.lineTo(1, s - 1);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(150, 90, 0), 1));
    p.setBrush(QColor(255, 176, 0));
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, std::max<qreal>(1.5, s / 8), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.66));
    p.drawPoint(QPointF(s / 2, s * 0.82));
    return pixmap;
}

} // namespace

std::array<int, 3> StatusPaneWidths(int frameWidth)
{
    // A frame of 1001 gives 400, 400 and 200, the odd pixel staying unused; one of 150 would give
    // -25, so the index panes drop to 0 and the link pane keeps 200.
    const int index = std::max(0, (frameWidth - CStatusPanes::kLinkPaneWidth) / 2);
    return {index, index, CStatusPanes::kLinkPaneWidth};
}

CStatusPanes::CStatusPanes(QWidget* parent) : QWidget(parent)
{
    for (size_t i = 0; i < m_panes.size(); ++i) {
        auto* l = new QLabel(this);
        // Pane 0 is raised, the others sunk, as the status bar always drew them.
        l->setFrameStyle(QFrame::Panel | (i == 0 ? QFrame::Raised : QFrame::Sunken));
        l->setContentsMargins(4, 0, 4, 0);
        l->setTextFormat(Qt::PlainText);
        m_panes[i] = l;
    }
    m_panes[0]->setObjectName(QStringLiteral("pane149"));
    m_panes[1]->setObjectName(QStringLiteral("pane150"));
    m_panes[2]->setObjectName(QStringLiteral("pane151"));
    m_panes[0]->setText(QString::fromUtf8("上证"));
    m_panes[1]->setText(QString::fromUtf8("深证"));
    // A child of the link pane, so its position in Layout counts from that pane's corner.
    m_pStaleMark = new QLabel(m_panes[2]);
    m_pStaleMark->setObjectName(QStringLiteral("linkStaleMark"));
    m_pStaleMark->hide();
    SetFrameWidth(0);
}

void CStatusPanes::SetFrameWidth(int width)
{
    m_widths = StatusPaneWidths(width);
    Layout();
}

void CStatusPanes::SetPane(int index, const PaneText& pane)
{
    // Pane() throws std::out_of_range for an index outside 0 to 2.
    QLabel* l = Pane(index);
    l->setText(QString::fromStdString(pane.text));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(PaneColourRgb(pane.colour)));
    l->setPalette(pal);
}

void CStatusPanes::SetLinkText(const std::string& utf8)
{
    Pane(2)->setText(QString::fromStdString(utf8));
}

void CStatusPanes::SetLinkFreshness(const std::string& tooltipUtf8, bool stale)
{
    const QString tip = QString::fromStdString(tooltipUtf8);
    Pane(2)->setToolTip(tip);
    m_pStaleMark->setToolTip(tip);
    // The tooltip is renewed on every call; the layout and the mark change only when the state
    // flips.
    if (stale == m_bStale)
        return;
    // Set before Layout, which draws and places the mark only while this flag is true.
    m_bStale = stale;
    Layout();
    m_pStaleMark->setVisible(stale);
}

QColor CStatusPanes::Colour(int index) const
{
    return Pane(index)->palette().color(QPalette::WindowText);
}

QSize CStatusPanes::sizeHint() const
{
    return QSize(m_widths[0] + m_widths[1] + m_widths[2], QFontMetrics(font()).height() + 6);
}

QSize CStatusPanes::minimumSizeHint() const
{
    // Never hold the frame wider than the user makes it.
    return QSize(0, QFontMetrics(font()).height() + 6);
}

void CStatusPanes::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void CStatusPanes::Layout()
{
    int x = 0;
    for (size_t i = 0; i < m_panes.size(); ++i) {
        m_panes[i]->setGeometry(x, 0, m_widths[i], height());
        x += m_widths[i];
    }
    if (m_bStale) {
        // Inside the pane's right edge, over nothing the text needs in a 200-pixel pane.
        QLabel* link = m_panes[2];
        // Height 20 gives 16, height 14 gives 10, and height 8 still gives 8.
        const int side = std::max(8, std::min(link->height() - 4, 16));
        m_pStaleMark->setPixmap(StaleMarkPixmap(side, devicePixelRatioF()));
        m_pStaleMark->setGeometry(link->width() - side - 4, (link->height() - side) / 2, side, side);
    }
    updateGeometry();
}
