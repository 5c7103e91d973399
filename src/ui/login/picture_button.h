#pragma once

#include <QPixmap>
#include <QWidget>

// A static picture that acts as a button: it shows its bitmap as it is (also while disabled),
// takes a hand cursor and reports a click released over it while it is enabled.
class CPictureButton : public QWidget {
    Q_OBJECT
public:
    explicit CPictureButton(QWidget* parent = nullptr);

    void SetBitmap(const QPixmap& bitmap, int bitmapId = 0);
    int BitmapId() const { return m_nBitmapId; }
    const QPixmap& Bitmap() const { return m_bitmap; }
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap m_bitmap;
    int m_nBitmapId = 0;
    bool m_bPressed = false;
};
