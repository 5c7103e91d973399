/*
 * Draws the login window and carries data between it and the login logic, which may live on
 * another thread. User actions read the controls into a LoginControls snapshot on the GUI thread
 * and queue it through PostToLogic; the logic answers through the ILoginView methods, which queue
 * their widget work back through OnGuiThread. SetLogic must come before InitDialog, or the
 * snapshot is logged as undeliverable and dropped. At the end of the run
 * SendDestroyAndShowItsMessages waits for the logic's last step, and messages raised meanwhile are
 * gathered in a locked list instead of being queued.
 */
#include "ui/login/login_dlg_view.h"

#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "login/login_logic.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "ui/login/balloon_hint.h"
#include "ui/login/link_label.h"
#include "ui/login/login_background.h"
#include "ui/login/picture_button.h"
#include "ui/popup/tray_icon.h"
#include "ui/ui_resources.h"

namespace {

// Places of the controls on the 632 x 353 background.
constexpr QRect kUserLabelRect(150, 148, 56, 20);
constexpr QRect kUserRect(210, 145, 220, 24);
constexpr QRect kRegisterRect(440, 148, 100, 20);
constexpr QRect kPasswordLabelRect(150, 183, 56, 20);
constexpr QRect kPasswordRect(210, 180, 220, 24);
constexpr QRect kFindPassRect(440, 183, 100, 20);
constexpr QRect kAutoRunRect(210, 216, 100, 20);
constexpr QRect kRememberRect(320, 216, 100, 20);
constexpr QRect kWangTongRect(210, 242, 100, 20);
constexpr QRect kProxyRect(320, 242, 130, 20);
constexpr QPoint kLoginPos(210, 278);
constexpr QPoint kAnonymousPos(330, 278);
constexpr QRect kHomePageRect(12, 326, 320, 20);
constexpr int kCloseSize = 20;
constexpr int kCloseMargin = 6;

const QColor kControlFill(242, 242, 242);

QString FromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ToGbk(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return Utf8ToGbk(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString GbkToQString(const std::string& gbk)
{
    return FromUtf8(GbkToUtf8(gbk));
}

// The close mark of label 1058, drawn light on the dialog's dark top band.
QPixmap CloseMark()
{
    QPixmap pm(kCloseSize, kCloseSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(kCloseSize - 5, kCloseSize - 5));
    p.drawLine(QPointF(kCloseSize - 5, 5), QPointF(5, kCloseSize - 5));
    return pm;
}

// The role depends on what Qt paints with: a line edit fills its field with Base, while auto-fill
// gives a check box its Window colour.
void PaintOnControlFill(QWidget* w, QPalette::ColorRole role)
{
    QPalette pal = w->palette();
    pal.setColor(role, kControlFill);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

} // namespace

CLoginDlgV2View::CLoginDlgV2View(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowIcon(LoadIconResource(IDR_MAINFRAME));
    setWindowTitle(LoadStringResource(IDR_MAINFRAME));
    m_urlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    m_background = LoadLoginBackground(ProgramFile(kLoginBackgroundFile));
    // The window takes the built-in picture's size even when a file supplies the background,
    // because the controls sit at fixed coordinates. The size must be set before BuildControls,
    // which places the close button by width(): 632 - 20 - 6 = 606.
    const QPixmap builtIn = LoadBitmapResource(IDB_LOGIN_BG);
    setFixedSize(builtIn.isNull() ? QSize(632, 353) : builtIn.deviceIndependentSize().toSize());
    // moveEvent, hideEvent and the event filter use m_pHint without a null check, so it has to
    // exist before the dialog gets such events.
    m_pHint = new CBalloonHint(this);
    BuildControls();
}

// The child widgets are still alive in the destructor's body, so SendDestroy can read them; it
// does nothing when the notice has already been sent.
CLoginDlgV2View::~CLoginDlgV2View()
{
    SendDestroy();
}

void CLoginDlgV2View::BuildControls()
{
    auto label = [this](const char* text, const QRect& r) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(r);
        // Presses on these texts fall through to the dialog, so the window can be dragged there
        // too.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    label("用户名", kUserLabelRect);
    label("密    码", kPasswordLabelRect);

    m_pUser = new QLineEdit(this);
    m_pUser->setGeometry(kUserRect);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setGeometry(kPasswordRect);
    m_pPassword->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {m_pUser, m_pPassword}) {
        PaintOnControlFill(e, QPalette::Base);
        e->installEventFilter(this);
    }

    auto check = [this](const char* text, const QRect& r) {
        auto* c = new QCheckBox(QString::fromUtf8(text), this);
        c->setGeometry(r);
        PaintOnControlFill(c, QPalette::Window);
        return c;
    };
    m_pAutoRun = check("开机运行", kAutoRunRect);
    m_pRemember = check("记住密码", kRememberRect);
    m_pWangTong = check("网通用户", kWangTongRect);
    m_pProxy = check("使用代理服务器", kProxyRect);
    // Only the user's clicks count: pushing the logic's values into the boxes is no change.
    connect(m_pWangTong, &QCheckBox::clicked, this, &CLoginDlgV2View::OnFlagBoxClicked);
    connect(m_pProxy, &QCheckBox::clicked, this, &CLoginDlgV2View::OnFlagBoxClicked);

    m_pLogin = new CPictureButton(this);
    m_pLogin->SetBitmap(LoadBitmapResource(IDB_LOGIN), IDB_LOGIN);
    m_pLogin->setGeometry(QRect(kLoginPos, m_pLogin->sizeHint()));
    connect(m_pLogin, &CPictureButton::clicked, this, &CLoginDlgV2View::OnLoginClicked);

    m_pAnonymous = new CPictureButton(this);
    m_pAnonymous->SetBitmap(LoadBitmapResource(IDB_ANONYMOUS), IDB_ANONYMOUS);
    m_pAnonymous->setGeometry(QRect(kAnonymousPos, m_pAnonymous->sizeHint()));
    connect(m_pAnonymous, &CPictureButton::clicked, this, &CLoginDlgV2View::OnAnonymousClicked);

    m_pClose = new CPictureButton(this);
    m_pClose->SetBitmap(CloseMark());
    m_pClose->setGeometry(width() - kCloseSize - kCloseMargin, kCloseMargin, kCloseSize, kCloseSize);
    connect(m_pClose, &CPictureButton::clicked, this, &CLoginDlgV2View::reject);

    // The Enter key's button: never seen, it logs in like 1003.
    m_pHiddenDefault = new QPushButton(QString::fromUtf8("登录伪"), this);
    m_pHiddenDefault->setDefault(true);
    // QDialog's own Enter handling skips a default button that is not visible, so keyPressEvent
    // clicks this one itself.
    m_pHiddenDefault->hide();
    connect(m_pHiddenDefault, &QPushButton::clicked, this, &CLoginDlgV2View::OnLoginClicked);

    m_pRegister = new CLinkLabel(QString::fromUtf8("免费注册>>"), this);
    m_pRegister->setGeometry(kRegisterRect);
    // The address is read at the click, so links set after the controls are built take effect.
    connect(m_pRegister, &CLinkLabel::clicked, this, [this] { OpenLink(m_links.registerPage); });
    m_pFindPass = new CLinkLabel(QString::fromUtf8("忘记密码？"), this);
    m_pFindPass->setGeometry(kFindPassRect);
    connect(m_pFindPass, &CLinkLabel::clicked, this, [this] { OpenLink(m_links.findPassPage); });
    m_pHomePage = new CLinkLabel(QString(), this);
    m_pHomePage->setGeometry(kHomePageRect);
    connect(m_pHomePage, &CLinkLabel::clicked, this, [this] { OpenLink(m_links.homePage); });

    // The ids by which the logic addresses controls; for an id that is not listed, FocusControl,
    // EnableControl, ShowControl and ShowHint do nothing.
    m_controls = {
        {IDC_USER, m_pUser},          {IDC_PASSWORD, m_pPassword},
        {IDC_LOGIN, m_pLogin},        {IDC_REMEMBER, m_pRemember},
        {IDC_AUTORUN, m_pAutoRun},    {IDC_WANGTONG, m_pWangTong},
        {IDC_PROXY, m_pProxy},        {IDC_ANONYMOUS, m_pAnonymous},
        {IDC_FINDPASS, m_pFindPass},  {IDC_REGISTER, m_pRegister},
        {IDC_CLOSE, m_pClose},        {IDC_HIDDEN_DEFAULT, m_pHiddenDefault},
        {IDC_HOMEPAGE, m_pHomePage},
    };
}

void CLoginDlgV2View::SetLogic(CLoginDlgV2* logic)
{
    m_pLogic = logic;
}

void CLoginDlgV2View::SetLinkAddresses(const LoginLinkAddresses& links)
{
    m_links = links;
    m_pHomePage->setText(FromUtf8(DisplayAddress(links.homePage)));
}

void CLoginDlgV2View::SetTrayIcon(CTrayIcon* tray)
{
    m_pTray = tray;
}

void CLoginDlgV2View::SetUrlOpener(std::function<bool(const QUrl&)> opener)
{
    m_urlOpener = std::move(opener);
}

QWidget* CLoginDlgV2View::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// Must run on the GUI thread, since it reads widgets. Callers take the snapshot before queuing, so
// the logic sees the values as they were at the user's action.
LoginControls CLoginDlgV2View::CollectControls() const
{
    LoginControls c;
    c.regName = ToGbk(m_pUser->text());
    c.password = ToGbk(m_pPassword->text());
    c.remember = m_pRemember->isChecked();
    c.autoRun = m_pAutoRun->isChecked();
    c.wangTong = m_pWangTong->isChecked();
    c.useProxy = m_pProxy->isChecked();
    return c;
}

// Runs `call` later on the logic's thread, with the logic as context object: Qt discards the call
// if the logic is destroyed first. It is queued even when both share a thread, so callers cannot
// expect any effect on return.
template <class F> void CLoginDlgV2View::PostToLogic(F&& call)
{
    CLoginDlgV2* logic = m_pLogic.data();
    if (logic == nullptr) {
        DiagLog("login view: no login logic to send to");
        return;
    }
    QMetaObject::invokeMethod(
        logic, [logic, call = std::forward<F>(call)] { call(*logic); }, Qt::QueuedConnection);
}

// Queued even when called on the GUI thread, so calls made from one thread take effect in the
// order they were made, and they return before the widgets change. Calls still pending when the
// dialog is destroyed are dropped.
template <class F> void CLoginDlgV2View::OnGuiThread(F&& call)
{
    QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

void CLoginDlgV2View::InitDialog()
{
    PostToLogic([c = CollectControls()](CLoginDlgV2& logic) { logic.OnInitDialog(c); });
}

// Sends the logic its end notice once, however many callers ask. With `wait` and a logic set, it
// returns after OnDestroy has finished; otherwise the notice goes through PostToLogic.
void CLoginDlgV2View::SendDestroy(bool wait)
{
    if (m_bDestroySent)
        return;
    m_bDestroySent = true;
    CLoginDlgV2* logic = m_pLogic.data();
    if (!wait || logic == nullptr) {
        PostToLogic([c = CollectControls()](CLoginDlgV2& l) { l.OnDestroy(c); });
        return;
    }
    const LoginControls c = CollectControls();
    // A blocking queued call to an object of the calling thread would wait for itself and
    // deadlock, so that case is a direct call.
    if (logic->thread() == QThread::currentThread())
        logic->OnDestroy(c);
    else
        QMetaObject::invokeMethod(logic, [logic, c] { logic->OnDestroy(c); }, Qt::BlockingQueuedConnection);
}

void CLoginDlgV2View::OnLoginClicked()
{
    // Enter works like the picture button, so not while a login is under way.
    if (!m_pLogin->isEnabled())
        return;
    PostToLogic([c = CollectControls()](CLoginDlgV2& logic) { logic.OnLogin(c); });
}

void CLoginDlgV2View::OnAnonymousClicked()
{
    PostToLogic([c = CollectControls()](CLoginDlgV2& logic) { logic.OnAnonymousLogin(c); });
}

void CLoginDlgV2View::OnFlagBoxClicked()
{
    PostToLogic([c = CollectControls()](CLoginDlgV2& logic) { logic.OnFlagBoxChanged(c); });
}

// Does not call QDialog::reject, so the dialog stays open here and the logic decides what follows.
// The close button, Escape and closeEvent end up here.
void CLoginDlgV2View::reject()
{
    m_pHint->hide();
    PostToLogic([c = CollectControls()](CLoginDlgV2& logic) { logic.OnCancel(c); });
}

void CLoginDlgV2View::OpenLink(const std::string& address)
{
    if (!IsWebAddress(address)) {
        DiagLogf("login view: not a web address: %s", address.c_str());
        return;
    }
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!m_urlOpener || !m_urlOpener(url))
        DiagLogf("login view: the browser did not open %s", address.c_str());
}

// ---- ILoginView -------------------------------------------------------------------------

void CLoginDlgV2View::ShowDialog(bool show)
{
    OnGuiThread([this, show] {
        if (!show) {
            m_pHint->hide();
            hide();
            return;
        }
        // Centred on the first show alone, over a visible parent or else on the primary screen;
        // later shows keep the place the user dragged the window to.
        if (!m_bCentred) {
            m_bCentred = true;
            QScreen* screen = QGuiApplication::primaryScreen();
            if (parentWidget() != nullptr && parentWidget()->isVisible())
                move(parentWidget()->geometry().center() - rect().center());
            else if (screen != nullptr)
                move(screen->availableGeometry().center() - rect().center());
        }
        this->show();
        raise();
        activateWindow();
    });
}

void CLoginDlgV2View::ShowMessage(const std::string& text)
{
    // While the GUI thread is blocked in SendDestroy a queued box could not appear, so the text is
    // kept for SendDestroyAndShowItsMessages to show afterwards.
    if (m_bEnding) {
        // Called from the end-of-run step on the link thread while this thread waits for it.
        std::lock_guard lock(m_endLock);
        m_endMessages.push_back(FromUtf8(text));
        return;
    }
    OnGuiThread([this, text = FromUtf8(text)] {
        m_messages.push_back(text);
        ShowNextMessage();
    });
}

QMessageBox* CLoginDlgV2View::NewMessageBox(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, LoadStringResource(IDR_MAINFRAME), text, QMessageBox::Ok, this);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->setText(QString::fromUtf8("确定"));
    return box;
}

// The flag must be set before SendDestroy, so that messages raised by OnDestroy land in
// m_endMessages. The list is swapped out under the lock but shown outside it, because exec() does
// not return until the user answers.
void CLoginDlgV2View::SendDestroyAndShowItsMessages()
{
    m_bEnding = true;
    SendDestroy(true);
    std::vector<QString> messages;
    {
        std::lock_guard lock(m_endLock);
        messages.swap(m_endMessages);
    }
    for (const QString& text : messages) {
        const std::unique_ptr<QMessageBox> box(NewMessageBox(text));
        box->exec();
    }
}

// Shows the waiting texts one box at a time: m_pMessageBox marks the box on show, and texts that
// arrive meanwhile stay in m_messages until its finished signal leads back here.
void CLoginDlgV2View::ShowNextMessage()
{
    if (m_pMessageBox != nullptr || m_messages.empty())
        return;
    QMessageBox* box = NewMessageBox(m_messages.front());
    m_messages.pop_front();
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] {
        m_pMessageBox = nullptr;
        // The next one only after this one is gone, as the boxes of one thread come.
        QMetaObject::invokeMethod(this, [this] { ShowNextMessage(); }, Qt::QueuedConnection);
    });
    m_pMessageBox = box;
    // open(): modal to the dialog, but the caller goes on.
    box->open();
}

void CLoginDlgV2View::ShowHint(int controlId, const std::string& text)
{
    OnGuiThread([this, controlId, text = FromUtf8(text)] { DoShowHint(controlId, text); });
}

void CLoginDlgV2View::DoShowHint(int controlId, const QString& text)
{
    QWidget* box = Control(controlId);
    if (box == nullptr)
        return;
    // The hint is a window of its own, so it needs screen coordinates. For the user box, at (210,
    // 145) and 24 high, the stem points at the dialog's point (210, 157).
    const QRect global(box->mapToGlobal(QPoint(0, 0)), box->size());
    m_pHint->ShowAt(HintAnchor(global), text);
}

// Giving the focus to the user or password box hides the hint through eventFilter, so a hint meant
// to stay has to be requested after the focus call.
void CLoginDlgV2View::FocusControl(int controlId)
{
    OnGuiThread([this, controlId] {
        if (QWidget* w = Control(controlId))
            w->setFocus(Qt::OtherFocusReason);
    });
}

void CLoginDlgV2View::EnableControl(int controlId, bool enable)
{
    OnGuiThread([this, controlId, enable] {
        if (QWidget* w = Control(controlId))
            w->setEnabled(enable);
    });
}

void CLoginDlgV2View::ShowControl(int controlId, bool show)
{
    OnGuiThread([this, controlId, show] {
        if (QWidget* w = Control(controlId))
            w->setVisible(show);
    });
}

void CLoginDlgV2View::SetLoginBitmap(int bitmapId)
{
    OnGuiThread([this, bitmapId] {
        // An id without a bitmap leaves the button with its current picture instead of a blank
        // one.
        const QPixmap pm = LoadBitmapResource(bitmapId);
        if (pm.isNull()) {
            DiagLogf("login view: no bitmap %d", bitmapId);
            return;
        }
        m_pLogin->SetBitmap(pm, bitmapId);
    });
}

// Replaces whatever the user has typed. The structure is captured by value because the caller's
// object may be gone when the queued call runs.
void CLoginDlgV2View::PushControls(const LoginControls& controls)
{
    OnGuiThread([this, controls] {
        m_pUser->setText(GbkToQString(controls.regName));
        m_pPassword->setText(GbkToQString(controls.password));
        m_pRemember->setChecked(controls.remember);
        m_pAutoRun->setChecked(controls.autoRun);
        m_pWangTong->setChecked(controls.wangTong);
        m_pProxy->setChecked(controls.useProxy);
    });
}

void CLoginDlgV2View::StopTrayBlinking()
{
    OnGuiThread([this] {
        if (m_pTray != nullptr)
            m_pTray->StopBlinking();
    });
}

// Queued like the other calls, so loginEnded comes after the view changes requested before it from
// the same thread.
void CLoginDlgV2View::EndLoginThread()
{
    OnGuiThread([this] { emit loginEnded(); });
}

// ---- events -----------------------------------------------------------------------------

void CLoginDlgV2View::showEvent(QShowEvent* event)
{
    // Loaded again on showing, so a picture file replaced while the dialog was hidden appears
    // without a restart.
    m_background = LoadLoginBackground(ProgramFile(kLoginBackgroundFile));
    QDialog::showEvent(event);
}

void CLoginDlgV2View::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Tiling covers the fixed window whatever the file's size: a smaller picture repeats and a
    // larger one is cut off at the right and bottom.
    if (!m_background.isNull())
        p.drawTiledPixmap(rect(), m_background);
    else
        p.fillRect(rect(), palette().window());
}

void CLoginDlgV2View::mousePressEvent(QMouseEvent* event)
{
    // The free surface acts as the caption: a press there moves the window.
    if (event->button() == Qt::LeftButton)
        m_pHint->hide();
    if (!m_drag.Press(*this, event))
        QDialog::mousePressEvent(event);
}

void CLoginDlgV2View::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag.Move(*this, event))
        QDialog::mouseMoveEvent(event);
}

void CLoginDlgV2View::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_drag.Release(event))
        QDialog::mouseReleaseEvent(event);
}

void CLoginDlgV2View::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_pHiddenDefault->click();
        event->accept();
        return;
    }
    // Other keys keep QDialog's handling, in which Escape calls reject().
    QDialog::keyPressEvent(event);
}

void CLoginDlgV2View::closeEvent(QCloseEvent* event)
{
    // A close from the window system is a cancel; the logic hides or ends the dialog.
    event->ignore();
    reject();
}

void CLoginDlgV2View::hideEvent(QHideEvent* event)
{
    m_pHint->hide();
    QDialog::hideEvent(event);
}

void CLoginDlgV2View::moveEvent(QMoveEvent* event)
{
    // A hint left behind would point at nothing.
    m_pHint->hide();
    QDialog::moveEvent(event);
}

bool CLoginDlgV2View::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && (watched == m_pUser || watched == m_pPassword))
        m_pHint->hide();
    // The focus event is watched, not consumed, so the boxes still receive it.
    return QDialog::eventFilter(watched, event);
}
