#pragma once

#include <string>
#include <string_view>

#include <QAbstractTableModel>

#include "config/bound_programs.h"

// The working list of the bound-programs dialog as a table: a label column without text, the
// name (editable in place) and the path. The list keeps GBK bytes; the table shows and takes
// UTF-8.
class COutSoftListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column : int { COL_LABEL = 0, COL_NAME = 1, COL_PATH = 2, COL_COUNT = 3 };
    enum class RemoveResult { Removed, EmptyList, NoRow };

    // The list's text while it has no rows, and the answers to a removal that cannot be done.
    static constexpr std::string_view kEmptyText = "您还没有绑定软件，要绑定请点击增加按钮！";
    static constexpr std::string_view kNothingToRemove = "您还没有绑定任何软件！";
    static constexpr std::string_view kNoRowToRemove = "请选择您要删除的软件！";

    explicit COutSoftListModel(QObject* parent = nullptr);

    // Replaces the list with the file's (a missing or unreadable file gives an empty list).
    void Load(const std::string& filePath);
    // Writes the list to the file; false when it could not be written.
    bool Save(const std::string& filePath) const;
    const BoundProgramList& Programs() const { return m_programs; }

    // Appends the program at `path`: its file name (with extension) as the name, the full path
    // as the path. False, and nothing added, for an empty path or one that GBK cannot hold (it
    // could never be started from the stored list).
    bool AddFile(const QString& path);
    // Why AddFile refuses `path`, as the dialog says it (UTF-8); empty when it takes it.
    static std::string AddRefusal(const QString& path);
    // Removes a row; `row` is the focused row, or -1 when no row has the focus.
    RemoveResult Remove(int row);
    // What the dialog says about a removal (UTF-8); empty once a row was removed.
    static std::string_view RemoveMessage(RemoveResult result);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // An edit of a name cell that ends with a text makes it the name; other cells stay.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    BoundProgramList m_programs;
};
