#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

// Where a hint points at a box: its left edge, at its vertical middle (global coordinates).
QPoint HintAnchor(const QRect& boxGlobalRect);

// Geometry of a balloon whose body has the given size and whose stem tip touches `anchor`.
// The balloon sits above the anchor, or below it when there is no room above on `screen`;
// it is moved sideways to stay on the screen while the stem keeps pointing at the anchor.
struct BalloonPlacement {
    QRect rect;       // the whole balloon window, body and stem
    bool below;       // the body is below the anchor (stem on top)
    int stemX;        // x of the stem tip inside the window
};
BalloonPlacement PlaceBalloon(QPoint anchor, QSize body, const QRect& screen);

// A small tooltip-like window with a stem, shown at a box until the box gets the focus.
class CBalloonHint : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStemHeight = 10;
    static constexpr int kStemOffset = 18; // from the body's left edge

    explicit CBalloonHint(QWidget* parent = nullptr);

    void ShowAt(QPoint anchor, const QString& text);
    QString Text() const { return m_text; }
    QPoint Anchor() const { return m_anchor; }
    // Global position of the stem tip as the window is placed now.
    QPoint StemTip() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QSize BodySize() const;

    QString m_text;
    QPoint m_anchor;
    BalloonPlacement m_place{};
};
