/*
 * Asks whether to accept a new version, and separately shows a progress bar driven purely by a
 * timer. In the prompt, the button's signal, the keys and an event filter on the decline label all
 * end in done(), so exec() returns 1 or 0 whichever way was used. Mouse events that reach the
 * dialog itself go to the drag helper first and to QDialog if it declines them. The progress
 * dialog counts only while it is visible.
 */
#include "ui/update/auto_update_dlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui/login/picture_button.h"
#include "ui/ui_resources.h"

namespace {

// 352 x 149 and 316 x 46 dialog units in the dialog font.
constexpr QSize kPromptSize(528, 242);
// Both sizes come from 1.5 pixels per horizontal unit and 1.625 per vertical one: 316 x 1.5 = 474,
// and 46 x 1.625 = 74.75, rounded to 75.
constexpr QSize kProgressSize(474, 75);

} // namespace

CAutoUpdateDlg::CAutoUpdateDlg(const QString& versionText, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_tile(LoadBitmapResource(IDB_BG))
{
    setObjectName(QStringLiteral("autoUpdateDlg"));
    setWindowTitle(QString::fromUtf8(kProductName));
    setFixedSize(kPromptSize);

    m_accept = new CPictureButton(this);
    m_accept->setObjectName(QStringLiteral("accept"));
    m_accept->SetBitmap(LoadBitmapResource(IDB_ACCEPT), IDB_ACCEPT);
    const QSize button = m_accept->sizeHint();
    m_accept->setGeometry((width() - button.width()) / 2, height() - button.height() - 40, button.width(),
                          button.height());
    connect(m_accept, &CPictureButton::clicked, this, [this] { done(1); });

    m_version = new QLabel(versionText, this);
    m_version->setObjectName(QStringLiteral("version"));
    m_version->setAttribute(Qt::WA_TranslucentBackground);
    m_version->setStyleSheet(QStringLiteral("color: rgb(102,102,102); background: transparent;"));
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setGeometry(16, 90, width() - 32, 28);

    m_decline = new QLabel(QStringLiteral("关闭"), this);
    m_decline->setObjectName(QStringLiteral("decline"));
    m_decline->setAttribute(Qt::WA_TranslucentBackground);
    m_decline->setStyleSheet(QStringLiteral("color: rgb(102,102,102); background: transparent;"));
    m_decline->setCursor(Qt::PointingHandCursor);
    // Sized before it is moved, because the position from the right edge depends on the label's
    // width.
    m_decline->adjustSize();
    m_decline->move(width() - m_decline->width() - 8, 6);
    // A QLabel has no clicked signal, so its mouse release is caught in eventFilter.
    m_decline->installEventFilter(this);
}

void CAutoUpdateDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_tile.isNull())
        p.drawTiledPixmap(rect(), m_tile);
    else
        p.fillRect(rect(), palette().window());
}

void CAutoUpdateDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: done(1); return;
    case Qt::Key_Escape: done(0); return;
    default: QDialog::keyPressEvent(event);
    }
}

bool CAutoUpdateDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The release must fall inside the label: pressing it and letting go elsewhere does not
    // decline.
    if (watched == m_decline && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        m_decline->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        done(0);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The window has no caption bar: a press on its free surface moves it.
void CAutoUpdateDlg::mousePressEvent(QMouseEvent* event)
{
    if (!m_drag.Press(*this, event))
        QDialog::mousePressEvent(event);
}

void CAutoUpdateDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag.Move(*this, event))
        QDialog::mouseMoveEvent(event);
}

void CAutoUpdateDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_drag.Release(event))
        QDialog::mouseReleaseEvent(event);
}

// A zero or negative period falls back to the default of 100 ms.
CAutoUpdateProcDlg::CAutoUpdateProcDlg(int periodMs, QWidget* parent)
    : QDialog(parent), m_nPeriodMs(periodMs > 0 ? periodMs : kDefaultPeriodMs)
{
    setObjectName(QStringLiteral("autoUpdateProcDlg"));
    setWindowTitle(QStringLiteral("Quorvex智能升级"));
    setFixedSize(kProgressSize);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setRange(0, kMax);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_bar);
}

void CAutoUpdateProcDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Showing the dialog again after a hide resumes from the bar's present value, as neither the
    // bar nor the tick count is reset.
    if (!m_timer.isActive())
        m_timer.start(m_nPeriodMs, this);
}

void CAutoUpdateProcDlg::hideEvent(QHideEvent* event)
{
    // Also reached when done() hides the dialog; stopping a stopped QBasicTimer does nothing.
    m_timer.stop();
    QDialog::hideEvent(event);
}

void CAutoUpdateProcDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        QDialog::timerEvent(event);
        return;
    }
    ++m_nTicks;
    // Tested before the step, so the full bar stays visible for one period: tick 30 sets it to 30
    // and tick 31 closes the dialog.
    if (m_bar->value() == kMax) {
        m_timer.stop();
        done(0);
        return;
    }
    m_bar->setValue(m_bar->value() + 1);
}
