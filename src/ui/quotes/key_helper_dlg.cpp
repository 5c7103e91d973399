#include "ui/quotes/key_helper_dlg.h"

#include <memory>
#include <utility>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "ui/quotes/key_helper_rules.h"
#include "ui/quotes/quote_table_model.h"
#include "ui/quotes/stock_page.h"
#include "ui/quotes/watch_add.h"

namespace {

// Dialog units of the resource to pixels of the dialog's font: four horizontal units are the
// font's average character width, eight vertical units its height.
struct DialogUnits {
    double x, y;
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetricsF m(font);
        x = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
        y = m.height();
    }
    int X(int units) const { return static_cast<int>(units * x / 4 + 0.5); }
    int Y(int units) const { return static_cast<int>(units * y / 8 + 0.5); }
    QRect Rect(int left, int top, int w, int h) const { return {X(left), Y(top), X(w), Y(h)}; }
};

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return true;
    default: return false;
    }
}

// Windows that keep their input while the helper is open: pop-ups (a menu or a completer of
// the helper's own) and modal windows opened meanwhile, which Qt itself puts above the helper.
bool KeepsInput(Qt::WindowType type, Qt::WindowModality modality)
{
    return type == Qt::Popup || type == Qt::ToolTip || modality != Qt::NonModal;
}

// While the helper is open: the other windows take no mouse or keyboard input, and their key
// presses and input-method text go to the helper's field as if typed there. A close request
// from the window manager to another window is refused, and another window that becomes
// active hands the activation back to the helper.
class CKeyHelperInputGuard : public QObject {
public:
    explicit CKeyHelperInputGuard(CKeyHelperDlg& helper) : QObject(&helper), m_helper(helper) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const bool closeRequest = type == QEvent::Close && event->spontaneous();
        const bool activated = type == QEvent::WindowActivate;
        if ((!IsUserInput(type) && !closeRequest && !activated) || !m_helper.isVisible() || TakesInput(watched))
            return false;
        if (activated) {
            QTimer::singleShot(0, &m_helper, [this] { Reactivate(); });
            return false;
        }
        if (type == QEvent::KeyPress || type == QEvent::InputMethod) {
            QWidget* target = m_helper.focusWidget() != nullptr ? m_helper.focusWidget() : m_helper.Edit();
            const std::unique_ptr<QEvent> copy(event->clone());
            QCoreApplication::sendEvent(target, copy.get());
        }
        // Accepted, the event goes no further up the widget tree (and a taken shortcut
        // override keeps the other window's shortcuts from firing); a refused close request
        // is ignored.
        event->setAccepted(!closeRequest);
        return true;
    }

private:
    bool TakesInput(QObject* receiver) const
    {
        if (receiver->isWidgetType()) {
            const QWidget* top = static_cast<QWidget*>(receiver)->window();
            return top == &m_helper || KeepsInput(top->windowType(), top->windowModality());
        }
        if (receiver->isWindowType()) {
            const auto* window = static_cast<QWindow*>(receiver);
            return window == m_helper.windowHandle() || KeepsInput(window->type(), window->modality());
        }
        // Other objects (items inside a window) get their input through a window or widget.
        return true;
    }

    void Reactivate()
    {
        if (!m_helper.isVisible() || QApplication::activeModalWidget() != nullptr
            || QApplication::activePopupWidget() != nullptr || m_helper.isActiveWindow())
            return;
        m_helper.raise();
        m_helper.activateWindow();
    }

    CKeyHelperDlg& m_helper;
};

} // namespace

// ---- results model

void CKeyHelperModel::SetResults(std::vector<CodeMatch> results)
{
    beginResetModel();
    m_results = std::move(results);
    endResetModel();
}

int CKeyHelperModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_results.size());
}

QVariant CKeyHelperModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return QuoteCellQString(KeyHelperRowText(m_results[static_cast<size_t>(index.row())]));
}

// ---- dialog

CKeyHelperDlg& CKeyHelperDlg::Instance()
{
    // Made on first use and kept for the program's life; Qt takes down what is left at exit.
    static QPointer<CKeyHelperDlg> instance;
    if (instance.isNull())
        instance = new CKeyHelperDlg;
    return *instance;
}

CKeyHelperDlg::CKeyHelperDlg()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                           | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QStringLiteral("键盘精灵"));
    setObjectName(QStringLiteral("CKeyHelperDlg"));
    // Modal in effect through the input guard, not through Qt (see the class comment).
    setWindowModality(Qt::NonModal);
    m_pInputGuard = new CKeyHelperInputGuard(*this);

    const DialogUnits du(font());
    setFixedSize(du.X(151), du.Y(115));

    m_pEdit = new QLineEdit(this);
    m_pEdit->setGeometry(du.Rect(2, 2, 147, 14));
    m_pEdit->installEventFilter(this);
    // Only the user's edits search; text the helper puts in the field itself does not.
    connect(m_pEdit, &QLineEdit::textEdited, this, [this] { Search(); });

    m_pModel = new CKeyHelperModel(this);
    m_pList = new QListView(this);
    m_pList->setGeometry(du.Rect(2, 17, 147, 96));
    m_pList->setUniformItemSizes(true);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setModel(m_pModel);
    m_pList->installEventFilter(this);
    connect(m_pList, &QAbstractItemView::doubleClicked, this, [this] { OpenSelected(); });
}

void CKeyHelperDlg::AppendTyped(const QString& text)
{
    m_strTyped += text;
    if (isVisible())
        CopyTypedToEdit();
}

int CKeyHelperDlg::OpenModal(QWidget* placeFrom)
{
    // With nothing typed the helper would close while it opens, before its loop runs.
    if (m_strTyped.isEmpty() || isVisible())
        return QDialog::Rejected;
    m_pPlaceFrom = placeFrom;
    setResult(QDialog::Rejected);

    // Keys queued behind the one that closed the helper may open it again before the loop of
    // that opening has returned: the openings nest, and the guard stays on until the outermost
    // one ends.
    if (m_nOpenDepth++ == 0)
        qApp->installEventFilter(m_pInputGuard);
    QEventLoop loop;
    QEventLoop* const outer = std::exchange(m_pLoop, &loop);
    const QPointer<CKeyHelperDlg> self(this);

    show();
    if (self != nullptr && isVisible()) {
        raise();
        activateWindow();
        loop.exec(QEventLoop::DialogExec);
    }
    if (self == nullptr)
        return QDialog::Rejected;
    m_pLoop = outer;
    if (--m_nOpenDepth == 0)
        qApp->removeEventFilter(m_pInputGuard);
    // The loop also ends when the application quits; the helper closes with it.
    if (isVisible())
        done(QDialog::Rejected);
    return result();
}

void CKeyHelperDlg::CopyTypedToEdit()
{
    m_pEdit->setText(m_strTyped);
    m_pEdit->end(false);
}

int CKeyHelperDlg::SelectedRow() const
{
    const QModelIndexList rows = m_pList->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void CKeyHelperDlg::SelectRow(int row)
{
    const QModelIndex index = m_pModel->index(row, 0);
    m_pList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    m_pList->scrollTo(index);
}

void CKeyHelperDlg::Search()
{
    m_strTyped = m_pEdit->text();
    m_pModel->SetResults({});
    if (m_strTyped.isEmpty()) {
        done(QDialog::Rejected);
        return;
    }
    std::vector<CodeMatch> results;
    CCodeTable::GetInstance().Search(Utf8ToGbk(m_strTyped.toStdString()), results);
    if (results.empty())
        return;
    DiagLogf("key helper: %zu results", results.size());
    m_pModel->SetResults(std::move(results));
    SelectRow(0);
}

void CKeyHelperDlg::Place()
{
    QScreen* screen = m_pPlaceFrom != nullptr ? m_pPlaceFrom->screen() : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    move(KeyHelperTopLeft(screen->availableGeometry(), frameGeometry().size()));
}

void CKeyHelperDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    CopyTypedToEdit();
    Place();
    // The window manager may add its frame only after the window is mapped.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            Place();
    });
    m_pEdit->setFocus(Qt::OtherFocusReason);
    Search();
}

void CKeyHelperDlg::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous() && m_pLoop != nullptr)
        m_pLoop->exit();
}

bool CKeyHelperDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pEdit && event->type() == QEvent::FocusIn) {
        // After the field's own handling, which selects all of it on some focus reasons (the
        // dialog gives its focus widget one such while it is not yet active): the next key
        // would replace the text instead of adding to it.
        static_cast<QObject*>(m_pEdit)->event(event);
        CopyTypedToEdit();
        return true;
    }
    if ((watched != m_pEdit && watched != m_pList) || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Insert) {
        // The chosen stock joins the 自选股 and the helper closes, as after opening its page.
        const int row = SelectedRow();
        if (row >= 0 && row < m_pModel->rowCount()) {
            const std::string code = m_pModel->Results()[static_cast<size_t>(row)].code;
            done(QDialog::Accepted);
            AddToWatchlist(m_pPlaceFrom, code);
        }
        return true;
    }
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    const int selected = SelectedRow();
    if (selected >= 0) {
        if (key == Qt::Key_Up || key == Qt::Key_Down)
            SelectRow(KeyHelperMoveSelection(selected, m_pModel->rowCount(), key == Qt::Key_Up ? -1 : 1));
        else
            OpenSelected();
    }
    return true;
}

void CKeyHelperDlg::OpenSelected()
{
    const int row = SelectedRow();
    if (row < 0 || row >= m_pModel->rowCount())
        return;
    const CodeMatch match = m_pModel->Results()[static_cast<size_t>(row)];
    DiagLogf("key helper: opening %s", match.code.c_str());
    OpenStockPage(match.code, match.market);
    done(QDialog::Accepted);
}

void CKeyHelperDlg::done(int result)
{
    m_strTyped.clear();
    m_pEdit->setText(QString());
    m_pModel->SetResults({});
    QDialog::done(result);
}

void KeyHelperShow(QWidget* parent, const QString& firstText)
{
    CKeyHelperDlg& helper = CKeyHelperDlg::Instance();
    helper.AppendTyped(firstText);
    if (!helper.isVisible())
        helper.OpenModal(parent);
}
