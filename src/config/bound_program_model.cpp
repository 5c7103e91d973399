/*
 * Holds the user's bound programs in memory and presents them to Qt views as a table. Load and
 * Save move the whole list between memory and a file, while adding, removing and renaming change
 * only m_programs, so an edit reaches the file only through a later Save. Text crosses an encoding
 * border here: FromGbk converts on the way out to the view, Utf8ToGbk on the way in. Each change
 * is announced through the model's begin/end calls or dataChanged, which keeps attached views in
 * step with the list.
 */
#include "config/bound_program_model.h"

#include <QFileInfo>

#include "platform/diag_log.h"
#include "platform/gbk.h"

namespace {

QString FromGbk(const std::string& gbk)
{
    return QString::fromStdString(GbkToUtf8(gbk));
}

} // namespace

COutSoftListModel::COutSoftListModel(QObject* parent) : QAbstractTableModel(parent)
{
}

void COutSoftListModel::Load(const std::string& filePath)
{
    beginResetModel();
    m_programs = LoadBoundPrograms(filePath);
    endResetModel();
}

bool COutSoftListModel::Save(const std::string& filePath) const
{
    return SaveBoundPrograms(filePath, m_programs);
}

std::string COutSoftListModel::AddRefusal(const QString& path)
{
    if (path.isEmpty())
        return "没有选择要绑定的软件。";
    const std::string utf8 = path.toStdString();
    // The round trip is the test: a character GBK lacks does not come back as itself, so the two
    // strings differ and the path is refused.
    if (GbkToUtf8(Utf8ToGbk(utf8)) != utf8)
        return "无法绑定" + utf8 + "：路径中有GBK编码无法保存的字符，保存后将无法启动。";
    return {};
}

bool COutSoftListModel::AddFile(const QString& path)
{
    if (!AddRefusal(path).empty()) {
        DiagLogf("cannot bind %s: its path has characters outside GBK", path.toUtf8().constData());
        return false;
    }
    const std::string utf8 = path.toStdString();
    const std::string gbk = Utf8ToGbk(utf8);
    // The new row takes the old size as its number: with three programs stored it becomes row 3,
    // after rows 0 to 2.
    const int row = static_cast<int>(m_programs.size());
    beginInsertRows({}, row, row);
    m_programs.push_back({Utf8ToGbk(QFileInfo(path).fileName().toStdString()), gbk});
    endInsertRows();
    return true;
}

COutSoftListModel::RemoveResult COutSoftListModel::Remove(int row)
{
    // Emptiness is tested before the row, so an empty list with no focused row (-1) answers
    // EmptyList rather than NoRow.
    if (m_programs.empty())
        return RemoveResult::EmptyList;
    if (row < 0 || row >= static_cast<int>(m_programs.size()))
        return RemoveResult::NoRow;
    beginRemoveRows({}, row, row);
    m_programs.erase(m_programs.begin() + row);
    endRemoveRows();
    return RemoveResult::Removed;
}

std::string_view COutSoftListModel::RemoveMessage(RemoveResult result)
{
    switch (result) {
    case RemoveResult::EmptyList: return kNothingToRemove;
    case RemoveResult::NoRow: return kNoRowToRemove;
    case RemoveResult::Removed: break;
    }
    return {};
}

int COutSoftListModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks for the children of a cell through a valid parent; a flat table has none, so only
    // the invalid root index reports rows.
    return parent.isValid() ? 0 : static_cast<int>(m_programs.size());
}

int COutSoftListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COL_COUNT;
}

QVariant COutSoftListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_programs.size()))
        return {};
    const BoundProgram& p = m_programs[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // Display and edit share this branch, so an in-place editor opens with the name currently
        // shown.
        if (index.column() == COL_NAME)
            return FromGbk(p.name);
        if (index.column() == COL_PATH)
            return FromGbk(p.path);
        return {};
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default: return {};
    }
}

QVariant COutSoftListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case COL_NAME: return QString::fromUtf8("名称");
    case COL_PATH: return QString::fromUtf8("路径");
    default: return QString();
    }
}

Qt::ItemFlags COutSoftListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == COL_NAME)
        f |= Qt::ItemIsEditable;
    return f;
}

bool COutSoftListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // The column test repeats the rule in flags(), because code can call setData directly without
    // going through an editor.
    if (role != Qt::EditRole || !index.isValid() || index.column() != COL_NAME
        || index.row() >= static_cast<int>(m_programs.size()) || !value.canConvert<QString>())
        return false;
    m_programs[static_cast<size_t>(index.row())].name = Utf8ToGbk(value.toString().toStdString());
    // Both roles are listed because data() derives both from the name just changed.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}
