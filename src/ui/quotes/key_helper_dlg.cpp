#include "ui/quotes/key_helper_dlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTimer>

#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "ui/quotes/key_helper_rules.h"
#include "ui/quotes/quote_table_model.h"
#include "ui/quotes/stock_page.h"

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
    setModal(true);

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
    // With nothing typed the helper would close while it opens, before its modal loop runs.
    if (m_strTyped.isEmpty())
        return QDialog::Rejected;
    m_pPlaceFrom = placeFrom;
    return exec();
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

bool CKeyHelperDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pEdit && event->type() == QEvent::FocusIn) {
        CopyTypedToEdit();
        return false;
    }
    if ((watched != m_pEdit && watched != m_pList) || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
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
