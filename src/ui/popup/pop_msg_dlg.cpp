/*
 * Shows one pop-up message at the bottom right of the screen and settles how it ended. The
 * constructor registers the window and builds its controls; Start fills them from the message,
 * then places and shows the window, and the first show starts the auto-close timer. The close
 * controls, Escape, a window system close, PostClose and the timer end in OnCloseRequest, which
 * may send a receipt or start the tray blinking; CloseAtExit does neither. m_bClosed guards both
 * ways out against a second run, and nothing resets it, so a window serves one message.
 */
#include "ui/popup/pop_msg_dlg.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "core/messages.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "ui/login/picture_button.h"
#include "ui/ui_fonts.h"
#include "ui/ui_resources.h"

namespace {

// Pixels of pictures whose colour is the key colour are cut out of the window.
const QColor kKeyColour(236, 233, 216);
const QColor kBodyColour(51, 51, 51);
const QColor kBodyHoverColour(186, 21, 0);
// The dialog font ("MS Shell Dlg", 8 points), here the Chinese family at the pixel height of
// the dialog font on a Chinese desktop.
constexpr int kDialogFontPixels = 12;
constexpr int kTitleFontPixels = 15;
constexpr int kTitleWeight = 600;
constexpr int kNormalWeight = 400;
// Dialog 320 is 175 x 122 dialog units; its background picture has the window's size.
constexpr QSize kTemplateSize(262, 197);
constexpr QSize kButtonSize(64, 25);

// Messages hold GBK text; Qt gets it by way of UTF-8.
QString FromGbk(const std::string& gbk)
{
    return QString::fromStdString(GbkToUtf8(gbk));
}

} // namespace

CPopMsgDlg::CPopMsgDlg(PopMsgWindowHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_hooks(std::move(hooks))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("CPopMsgDlg"));
    // This id, not a pointer, goes out with WMU_POPMSG_CLICKED; the destructor withdraws it.
    m_id = RegisterPopMsgWindow(this);
    m_autoClose.setSingleShot(true);
    connect(&m_autoClose, &QTimer::timeout, this, [this] {
        // Set before the close request, which reads it to choose between receipt, blinking and log
        // text.
        m_bTimedOut = true;
        OnCloseRequest();
    });
    InitDialog();
}

CPopMsgDlg::~CPopMsgDlg()
{
    UnregisterPopMsgWindow(m_id);
}

void CPopMsgDlg::InitDialog()
{
    m_background = LoadBitmapResource(IDB_POPMSG_BG);
    // Sizes in the layout's pixels: on a high-density screen the picture is the one drawn at 2x.
    resize(m_background.isNull() ? kTemplateSize : m_background.deviceIndependentSize().toSize());
    if (!m_background.isNull()) {
        // The shape from the 1x picture, whose pixels are the window's own.
        const QImage image = LoadBitmapResource(IDB_POPMSG_BG, 1.0).toImage().convertToFormat(QImage::Format_RGB32);
        // RGB32 pixels have full alpha, as kKeyColour.rgb() has, so equal colours compare equal;
        // the matching pixels become the transparent part of the mask.
        setMask(QBitmap::fromImage(image.createMaskFromColor(kKeyColour.rgb(), Qt::MaskInColor)));
    }

    const QString family = QString::fromUtf8(kChineseFontFamily);
    auto text = [this, &family](int id) {
        auto* c = new CxStatic(this);
        c->setObjectName(QString::number(id));
        c->SetFont(family, kDialogFontPixels, kNormalWeight);
        return c;
    };
    m_pTitle = text(IDC_TITLE);
    m_pTitle->SetTextColor(Qt::white);
    m_pTitle->SetFont(family, kTitleFontPixels, kTitleWeight);
    m_pCloseBox = text(IDC_CLOSE_BOX);
    m_pCloseBox->SetNotify(true);
    m_pSubtitle = text(IDC_SUBTITLE);
    m_pSubtitle->SetCentred(true);
    m_pSubtitle->SetTextColor(Qt::black);
    // Weight 800, heavier than the title's 600.
    m_pSubtitle->SetFont(family, kDialogFontPixels, 2 * kNormalWeight);
    m_pBody = text(IDC_BODY);
    m_pBody->SetNotify(true);
    m_pBody->SetTextColor(kBodyColour);
    m_pBody->SetHoverColor(kBodyHoverColour);

    auto button = [this](int id, int bitmap) {
        auto* b = new CPictureButton(this);
        b->setObjectName(QString::number(id));
        b->setFocusPolicy(Qt::NoFocus);
        b->SetBitmap(LoadBitmapResource(bitmap), bitmap);
        return b;
    };
    m_pView = button(IDC_VIEW, IDB_POPMSG_VIEW);
    m_pIgnore = button(IDC_IGNORE, IDB_POPMSG_IGNORE);
    m_pClose = button(IDC_CLOSE, IDB_POPMSG_CLOSE);
    // One size goes to the layout for the three buttons: that of the close picture, or 64 x 25
    // when it is missing.
    m_buttonSize = m_pClose->Bitmap().isNull() ? kButtonSize : m_pClose->sizeHint();

    connect(m_pBody, &CxStatic::clicked, this, &CPopMsgDlg::OnLinkClicked);
    connect(m_pView, &CPictureButton::clicked, this, &CPopMsgDlg::OnLinkClicked);
    connect(m_pCloseBox, &CxStatic::clicked, this, &CPopMsgDlg::OnCloseRequest);
    connect(m_pIgnore, &CPictureButton::clicked, this, &CPopMsgDlg::OnCloseRequest);
    connect(m_pClose, &CPictureButton::clicked, this, &CPopMsgDlg::OnCloseRequest);
}

void CPopMsgDlg::Start(const PopMsgItem& item, QObject* target)
{
    m_item = item;
    m_pTarget = target;
    setWindowTitle(FromGbk(m_item.Title));
    // Every pop-up takes the same place, above the tray at the bottom right.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(PopMsgWindowPosition(screen->availableGeometry(), size()));
    ApplyMessage();
    show();
    // Only after show(): showEvent runs inside it and returns early once this is set, so the other
    // order would never start the auto-close timer.
    m_bStarted = true;
}

void CPopMsgDlg::ApplyMessage()
{
    const PopMsgTexts texts = SplitPopMsgContent(m_item.Content);
    // A non-empty Url alone makes a link: it goes into the layout and gives the body its hover
    // colour, underline and hand cursor.
    const bool hasLink = !m_item.ForMore.Url.empty();
    const PopMsgLayout l = LayoutPopMsg(texts.hasSubtitle, hasLink, size(), m_buttonSize);
    m_pTitle->setGeometry(l.title);
    m_pCloseBox->setGeometry(l.closeBox);
    m_pSubtitle->setGeometry(l.subtitle);
    m_pSubtitle->setVisible(l.subtitleShown);
    m_pBody->setGeometry(l.body);
    m_pBody->SetVerticalCentre(l.bodyCentred);
    m_pView->setGeometry(l.view);
    m_pView->setVisible(l.viewShown);
    m_pIgnore->setGeometry(l.ignore);
    m_pIgnore->setVisible(l.ignoreShown);
    m_pClose->setGeometry(l.close);
    m_pClose->setVisible(l.closeShown);
    m_pBody->EnableHover(hasLink);
    m_pBody->SetUnderline(hasLink);
    if (hasLink)
        m_pBody->setCursor(Qt::PointingHandCursor);

    m_pTitle->SetText(FromGbk(m_item.Title));
    m_pSubtitle->SetText(FromGbk(texts.subtitle));
    m_pBody->SetText(FromGbk(texts.body));
}

QWidget* CPopMsgDlg::Control(int id) const
{
    switch (id) {
    case IDC_TITLE: return m_pTitle;
    case IDC_CLOSE_BOX: return m_pCloseBox;
    case IDC_SUBTITLE: return m_pSubtitle;
    case IDC_BODY: return m_pBody;
    case IDC_VIEW: return m_pView;
    case IDC_IGNORE: return m_pIgnore;
    case IDC_CLOSE: return m_pClose;
    default: return nullptr;
    }
}

void CPopMsgDlg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_bStarted || m_bClosed)
        return;
    // A value of 5000 closes the pop-up after five seconds; with 0 or less no timer runs and it
    // stays until something else closes it.
    if (const int32_t ms = PopMsgAutoCloseMs(m_item); ms > 0)
        m_autoClose.start(ms);
    DiagLog("pop-up shown: " + GbkToUtf8(m_item.Title));
}

void CPopMsgDlg::OnLinkClicked()
{
    // A target that has been destroyed reads as null, and the click then leaves no trace.
    if (m_item.ForMore.Url.empty() || m_pTarget == nullptr || m_bClosed)
        return;
    // The click itself does not close the window; the flag is kept for the receipt decision in
    // OnCloseRequest.
    m_bClicked = true;
    PostMessage(m_pTarget.data(), WMU_POPMSG_CLICKED, 0, m_id);
}

void CPopMsgDlg::PostClose()
{
    // Queued, so the close runs from the window's own event loop after the caller has returned,
    // and is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(this, &CPopMsgDlg::OnCloseRequest, Qt::QueuedConnection);
}

void CPopMsgDlg::OnCloseRequest()
{
    if (m_bClosed)
        return;
    const auto receipt = PopMsgReceiptFor(m_item.ForMore.Url, m_bClicked, m_bTimedOut);
    if (receipt && m_hooks.reportClosed)
        m_hooks.reportClosed(receipt->first, receipt->second);
    // Marked closed before the signal, so a slot of closed() finds Closed() true; a further
    // request returns at the top.
    m_bClosed = true;
    m_autoClose.stop();
    if (m_bTimedOut) {
        DiagLog("PostMessage(WMU_TRAY_START_BLANK)");
        PostMessage(m_hooks.blinkTarget.data(), WMU_TRAY_START_BLANK);
    }
    // The first match wins: a message clicked and later timed out, with no receipt, is logged as
    // timed out.
    const char* how = receipt ? "read receipt sent" : m_bTimedOut ? "timed out" : m_bClicked ? "link opened" : "dismissed";
    DiagLog(std::string("pop-up closed: ") + how);
    hide();
    emit closed();
}

void CPopMsgDlg::CloseAtExit()
{
    if (m_bClosed)
        return;
    // Same flag as in OnCloseRequest, so a later close request sends no receipt.
    m_bClosed = true;
    m_autoClose.stop();
    hide();
    emit closed();
}

void CPopMsgDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_background.isNull()) {
        p.fillRect(rect(), palette().window());
        return;
    }
    // InitDialog gave the window the picture's size, so one pass covers it.
    for (int y = 0; y < height(); y += m_background.height()) {
        for (int x = 0; x < width(); x += m_background.width())
            p.drawPixmap(x, y, m_background);
    }
}

void CPopMsgDlg::closeEvent(QCloseEvent* event)
{
    // A close from the window system (a window manager's menu or keys) is the user's.
    event->ignore();
    // Ignoring the event keeps Qt from closing the window; OnCloseRequest hides it instead.
    OnCloseRequest();
}

void CPopMsgDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        OnCloseRequest();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The window is dragged by any point no control covers.
void CPopMsgDlg::mousePressEvent(QMouseEvent* event)
{
    // An event the drag helper does not take gets the default handling, here and in the two
    // handlers below.
    if (!m_drag.Press(*this, event))
        QWidget::mousePressEvent(event);
}

void CPopMsgDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag.Move(*this, event))
        QWidget::mouseMoveEvent(event);
}

void CPopMsgDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_drag.Release(event))
        QWidget::mouseReleaseEvent(event);
}
