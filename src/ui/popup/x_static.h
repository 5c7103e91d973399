#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A static text control on a transparent background: plain text (never markup) drawn as a
// block of wrapped lines inside the control, left-aligned or centred, optionally centred
// vertically; a text colour and a hover colour that takes over while the mouse is over it;
// click notification. A control that does not notify clicks lets the mouse through to the
// window below it.
class CxStatic : public QWidget {
    Q_OBJECT
public:
    explicit CxStatic(QWidget* parent = nullptr);

    void SetText(const QString& text);
    const QString& Text() const { return m_text; }
    void SetTextColor(const QColor& colour);
    void SetHoverColor(const QColor& colour) { m_hoverColour = colour; }
    void EnableHover(bool on);
    void SetCentred(bool horizontally) { m_bCentred = horizontally; update(); }
    void SetVerticalCentre(bool on) { m_bVCentre = on; update(); }
    void SetNotify(bool on);
    // Replaces the font by family, pixel height and weight.
    void SetFont(const QString& family, int pixelHeight, int weight);
    void SetUnderline(bool on);

    QColor CurrentColor() const { return m_bHovering && m_bHoverOn ? m_hoverColour : m_colour; }
    bool HoverEnabled() const { return m_bHoverOn; }
    bool VerticalCentre() const { return m_bVCentre; }
    bool Centred() const { return m_bCentred; }
    bool Notifies() const { return m_bNotify; }
    // The height of the text block at the control's width.
    int BlockHeight() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_text;
    QColor m_colour = Qt::black;
    QColor m_hoverColour = Qt::black;
    bool m_bHoverOn = false;
    bool m_bHovering = false;
    bool m_bCentred = false;
    bool m_bVCentre = false;
    bool m_bNotify = false;
    bool m_bPressed = false;
};
