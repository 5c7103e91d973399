/*
 * Edits a working list of programs that is loaded from a file when the dialog is built. The table
 * shows the model directly, and adding or removing changes only that model, which also supplies
 * the texts for refusals. Saving is the one path outwards: it writes the file, reports success,
 * passes the list to the callback and accepts the dialog. Leaving any other way drops the changes
 * with the model.
 */
#include "ui/mainframe/dlg_out_soft.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

#include "platform/diag_log.h"
#include "ui/mainframe/message_box.h"
#include "ui/ui_resources.h"

namespace {

// What the open-file dialog lists: folders, programs we may run, and desktop entries (the
// desktop's shortcuts).
class ProgramFileFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Folders have to pass, or the user could not browse into them. The suffix is what follows the
    // last dot and is compared case-sensitively, so "editor.desktop" passes without the executable
    // bit, while "notes.txt" needs it.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        // With a source other than a file system model there is nothing to judge a row by, so no
        // row is hidden.
        if (files == nullptr)
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable() || info.suffix() == QLatin1String("desktop");
    }
};

} // namespace

COutSoftListCtrl::COutSoftListCtrl(QWidget* parent) : QTableView(parent)
{
}

void COutSoftListCtrl::paintEvent(QPaintEvent* event)
{
    // The table paints first, so that the text lies on top of its background.
    QTableView::paintEvent(event);
    if (model() == nullptr || model()->rowCount() > 0 || m_strEmptyText.isEmpty())
        return;
    // The painter must open on the viewport: in a scroll area the paint event belongs to that
    // inner widget, not to the frame around it.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    // The margins are 4 left and right, 8 above and 4 below: a viewport of 460 x 200 leaves 452 x
    // 188 for the wrapped text.
    const QRect area = viewport()->rect().adjusted(4, 8, -4, -4);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_strEmptyText);
}

// The widgets and the model get this dialog as QObject parent and the inner layouts join the outer
// one, so all of them are freed with the dialog. Both strings of behaviour, path and callback, are
// moved in and kept for OnSave.
CDlgOutSoft::CDlgOutSoft(std::string filePath, std::function<void(const BoundProgramList&)> saved,
                         QWidget* parent)
    : QDialog(parent), m_strFilePath(std::move(filePath)), m_saved(std::move(saved))
{
    setWindowTitle(QString::fromUtf8("常用软件设置"));
    setWindowIcon(LoadIconResource(IDR_MAINFRAME));

    m_pModel = new COutSoftListModel(this);
    m_pList = new COutSoftListCtrl(this);
    m_pList->setModel(m_pModel);
    // The length is passed along because the text is given as data and size, which need not end in
    // a null character.
    m_pList->SetEmptyText(QString::fromUtf8(COutSoftListModel::kEmptyText.data(),
                                            static_cast<qsizetype>(COutSoftListModel::kEmptyText.size())));
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_pList->verticalHeader()->hide();
    m_pList->setShowGrid(false);
    // Column settings must come after setModel: before it the header has no sections, and hiding
    // or sizing a column would have no effect.
    m_pList->setColumnHidden(COutSoftListModel::COL_LABEL, true);
    m_pList->setColumnWidth(COutSoftListModel::COL_NAME, 100);
    m_pList->setColumnWidth(COutSoftListModel::COL_PATH, 300);
    m_pList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pList->horizontalHeader()->setStretchLastSection(true);

    m_pNote = new QLabel(QString::fromUtf8("双击绑定的软件名称可自定义软件名"), this);
    QPalette red = m_pNote->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_pNote->setPalette(red);

    m_pAdd = new QPushButton(QString::fromUtf8("增加"), this);
    m_pRemove = new QPushButton(QString::fromUtf8("删除"), this);
    m_pSave = new QPushButton(QString::fromUtf8("保存设置"), this);
    m_pCancel = new QPushButton(QString::fromUtf8("取消"), this);
    m_pHelp = new QPushButton(QString::fromUtf8("帮助"), this);
    // Enter finishes a name's edit; it presses no button.
    for (QPushButton* b : {m_pAdd, m_pRemove, m_pSave, m_pCancel, m_pHelp}) {
        // Push buttons inside a QDialog start out as auto-default, so Enter could click one of
        // them if this were left on.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Hidden widgets take up no room in the layout below, yet Control() still returns them.
    m_pCancel->hide();
    m_pHelp->hide();
    connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_pSave, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Row changes repaint the list, so the empty-list text comes and goes with them.
    connect(m_pModel, &QAbstractItemModel::rowsInserted, m_pList->viewport(), qOverload<>(&QWidget::update));
    // qOverload<>() picks the update() that takes no arguments; the signal's row arguments are
    // dropped.
    connect(m_pModel, &QAbstractItemModel::rowsRemoved, m_pList->viewport(), qOverload<>(&QWidget::update));
    connect(m_pModel, &QAbstractItemModel::modelReset, m_pList->viewport(), qOverload<>(&QWidget::update));

    auto* top = new QHBoxLayout;
    top->addWidget(m_pAdd);
    top->addWidget(m_pRemove);
    top->addSpacing(12);
    top->addWidget(m_pNote, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_pSave);
    bottom->addWidget(m_pCancel);
    bottom->addWidget(m_pHelp);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_pList, 1);
    layout->addLayout(bottom);
    // 316 x 180 dialog units at the dialog font.
    resize(474, 293);

    // Each opening starts from the file.
    m_pModel->Load(m_strFilePath);
}

QWidget* CDlgOutSoft::Control(int id) const
{
    switch (id) {
    case IDC_ADD: return m_pAdd;
    case IDC_REMOVE: return m_pRemove;
    case IDC_SAVE: return m_pSave;
    case IDC_CANCEL: return m_pCancel;
    case IDC_HELP: return m_pHelp;
    case IDC_NOTE: return m_pNote;
    case IDC_LIST: return m_pList;
    default: return nullptr;
    }
}

void CDlgOutSoft::ShowMessage(std::string_view utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // A sink set through SetMessageSink takes the text instead of the box, so nothing modal opens
    // then.
    if (m_showMessage)
        m_showMessage(text);
    else
        ShowMessageBox(this, text);
}

void CDlgOutSoft::OnAdd()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The list keeps only what can be started: programs and desktop entries. The filter needs
    // the dialog's own file list.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QString::fromUtf8("可执行程序或快捷方式 (*)"));
    // The filter is a child of the dialog, which lives on the stack, so both are gone when this
    // method returns.
    dialog.setProxyModel(new ProgramFileFilter(&dialog));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // ExistingFile mode allows a single choice, so the first entry is the whole selection.
    const QString path = dialog.selectedFiles().constFirst();
    // The model decides whether a file may join the list; on a refusal the reason is worked out
    // from the same path.
    if (!m_pModel->AddFile(path))
        ShowMessage(COutSoftListModel::AddRefusal(path));
}

void CDlgOutSoft::OnRemove()
{
    const QModelIndex focused = m_pList->currentIndex();
    // The row can go to the model unchanged because no proxy sits between it and the table. With
    // no current row, -1 is passed, and the model's result then decides the message.
    const auto result = m_pModel->Remove(focused.isValid() ? focused.row() : -1);
    const std::string_view message = COutSoftListModel::RemoveMessage(result);
    // An empty text means that this result needs no message.
    if (!message.empty())
        ShowMessage(message);
}

void CDlgOutSoft::OnSave()
{
    // On a failed write neither the callback nor accept() runs, so the caller's list is untouched
    // and the working list stays on screen for another attempt.
    if (!m_pModel->Save(m_strFilePath)) {
        DiagLogf("%s could not be written; the dialog stays open", m_strFilePath.c_str());
        return;
    }
    ShowMessage("保存设置成功");
    // The callback is optional. It runs only after the file is written and before the dialog is
    // accepted, so the caller has the new list by the time exec() returns.
    if (m_saved)
        m_saved(m_pModel->Programs());
    accept();
}
