#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QPixmap>
#include <QPoint>

#include "ui/window_drag.h"

class CPictureButton;
class QLabel;
class QProgressBar;

// The new-version prompt (dialog 328): bitmap 329 tiled over a window without a caption bar,
// the accept picture button 1037 (bitmap 330), the version text 1038 in grey and the small
// decline label 1036 in the top right corner. The dialog ends with 1 on accept (the button,
// Enter) and 0 on decline (the label, Escape); it can be dragged by any free point.
class CAutoUpdateDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { IDD = 328, IDB_BG = 329, IDB_ACCEPT = 330, IDC_DECLINE = 1036, IDC_ACCEPT = 1037, IDC_VERSION = 1038 };

    explicit CAutoUpdateDlg(const QString& versionText, QWidget* parent = nullptr);

    CPictureButton* AcceptButton() const { return m_accept; }
    QLabel* DeclineLabel() const { return m_decline; }
    QLabel* VersionLabel() const { return m_version; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPixmap m_tile;
    CPictureButton* m_accept = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_decline = nullptr;
    WindowDrag m_drag;
};

// The short progress dialog shown after an accept (dialog 331, "Quorvex智能升级"): bar 1039
// from 0 to 30, one step per tick of timer 1; the dialog ends (0) on the 31st tick, about 3.1 s
// after it opened with the usual 100 ms period. The bar shows time, not work.
class CAutoUpdateProcDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { IDD = 331, IDC_PROGRESS = 1039, kMax = 30 };
    static constexpr int kDefaultPeriodMs = 100;

    explicit CAutoUpdateProcDlg(int periodMs = kDefaultPeriodMs, QWidget* parent = nullptr);

    QProgressBar* Bar() const { return m_bar; }
    int Ticks() const { return m_nTicks; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QProgressBar* m_bar = nullptr;
    QBasicTimer m_timer;
    int m_nPeriodMs;
    int m_nTicks = 0;
};
