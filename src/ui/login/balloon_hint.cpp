/*
 * Places and paints a speech-bubble hint whose stem tip touches a given screen point. ShowAt
 * measures the text, has PlaceBalloon choose the window rectangle and stem position, and keeps the
 * result in m_place, which StemTip and paintEvent read afterwards. The stem's height is part of
 * the window, so the body is painted above or below that strip depending on m_place.below.
 */
#include "ui/login/balloon_hint.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

constexpr int kPadding = 8;
constexpr int kMaxTextWidth = 260;

} // namespace

QPoint HintAnchor(const QRect& boxGlobalRect)
{
    return QPoint(boxGlobalRect.left(), boxGlobalRect.top() + boxGlobalRect.height() / 2);
}

BalloonPlacement PlaceBalloon(QPoint anchor, QSize body, const QRect& screen)
{
    const int stem = CBalloonHint::kStemHeight;
    const int height = body.height() + stem;
    BalloonPlacement p{};
    p.below = screen.isValid() && anchor.y() - height < screen.top();
    int left = anchor.x() - CBalloonHint::kStemOffset;
    if (screen.isValid()) {
        // QRect::right() is left + width - 1, hence the + 1. The left edge is applied last, so a
        // body wider than the screen keeps its start visible. On a screen from 0 to 1920, an
        // anchor at x 1900 and a body 200 wide give left 1720 and stemX 180.
        left = std::min(left, screen.right() + 1 - body.width());
        left = std::max(left, screen.left());
    }
    const int top = p.below ? anchor.y() : anchor.y() - height;
    p.rect = QRect(left, top, body.width(), height);
    // The stem keeps pointing at the anchor, within the body's width.
    p.stemX = std::clamp(anchor.x() - left, 0, std::max(0, body.width() - 1));
    return p;
}

CBalloonHint::CBalloonHint(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

QSize CBalloonHint::BodySize() const
{
    QFontMetrics fm(font());
    QRect r = fm.boundingRect(QRect(0, 0, kMaxTextWidth, 1000), Qt::TextWordWrap, m_text);
    // A few pixels of slack: text laid out in exactly its measured width may wrap.
    return QSize(std::max(r.width() + 2 * kPadding + 4, 2 * kStemOffset + 8),
                 r.height() + 2 * kPadding);
}

void CBalloonHint::ShowAt(QPoint anchor, const QString& text)
{
    m_text = text;
    m_anchor = anchor;
    // A tooltip window takes the tooltip font when polished: measure with that one.
    ensurePolished();
    QRect screen;
    if (QScreen* s = QGuiApplication::screenAt(anchor))
        screen = s->availableGeometry();
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        screen = primary->availableGeometry();
    m_place = PlaceBalloon(anchor, BodySize(), screen);
    setGeometry(m_place.rect);
    show();
    raise();
    // A hint already shown at the same place and size may get no paint event from the calls above,
    // so new text needs this.
    update();
}

QPoint CBalloonHint::StemTip() const
{
    return geometry().topLeft() + QPoint(m_place.stemX, m_place.below ? 0 : height());
}

void CBalloonHint::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int stem = kStemHeight;
    QRectF body = m_place.below ? QRectF(0.5, stem + 0.5, width() - 1, height() - stem - 1)
                                : QRectF(0.5, 0.5, width() - 1, height() - stem - 1);
    QPainterPath path;
    path.addRoundedRect(body, 6, 6);
    const qreal tipX = m_place.stemX + 0.5;
    // The stem's base spans baseX + 4 to baseX + 14, so these bounds keep it 12 pixels from the
    // left and 8 from the right, clear of the corners of radius 6. BodySize keeps the width at 44
    // or more, so the lower bound stays below the upper one.
    const qreal baseX = std::clamp<qreal>(tipX, 8, width() - 22);
    QPainterPath stemPath;
    if (m_place.below) {
        stemPath.moveTo(baseX + 4, body.top() + 1);
        stemPath.lineTo(tipX, 0.5);
        stemPath.lineTo(baseX + 14, body.top() + 1);
    } else {
        stemPath.moveTo(baseX + 4, body.bottom() - 1);
        stemPath.lineTo(tipX, height() - 0.5);
        stemPath.lineTo(baseX + 14, body.bottom() - 1);
    }
    stemPath.closeSubpath();
    // The stem's base reaches one pixel into the body, so united() merges both shapes into one
    // outline with no line between them.
    path = path.united(stemPath);
    p.setPen(QPen(QColor(118, 118, 118), 1));
    p.setBrush(QColor(255, 255, 225));
    p.drawPath(path);
    p.setPen(Qt::black);
    p.drawText(body.adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::TextWordWrap, m_text);
}

void CBalloonHint::mousePressEvent(QMouseEvent* event)
{
    hide();
    event->accept();
}
