#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <QTableView>

#include "config/bound_program_model.h"

class QLabel;
class QPushButton;

// The list of dialog 335: a table over the working list with a hidden label column, the name
// (edited in place by a double click) and the path, and a text of its own while it is empty.
class COutSoftListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit COutSoftListCtrl(QWidget* parent = nullptr);
    void SetEmptyText(const QString& text) { m_strEmptyText = text; }
    const QString& EmptyText() const { return m_strEmptyText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_strEmptyText;
};

// The bound-programs dialog (dialog 335 "常用软件设置", command 32784). It reads the file each
// time it opens; "增加" binds a file chosen in an open-file dialog, "删除" unbinds the focused
// row, "保存设置" writes the file and hands the list on; Esc discards the working list.
class CDlgOutSoft : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int {
        IDC_ADD = 4,
        IDC_REMOVE = 5,
        IDC_SAVE = 3,
        IDC_CANCEL = 2,
        IDC_HELP = 6,
        IDC_NOTE = 1046,
        IDC_LIST = 1045,
    };

    // `filePath`: OutSoft.xml. `saved` takes the list once the file was written (the program's
    // list). `showMessage`, when given, replaces the dialog's own message box.
    CDlgOutSoft(std::string filePath, std::function<void(const BoundProgramList&)> saved,
                QWidget* parent = nullptr);

    void SetMessageSink(std::function<void(const QString&)> showMessage) { m_showMessage = std::move(showMessage); }

    COutSoftListModel* Model() const { return m_pModel; }
    COutSoftListCtrl* List() const { return m_pList; }
    QWidget* Control(int id) const;

    // The buttons' actions.
    void OnAdd();
    void OnRemove();
    void OnSave();

private:
    void ShowMessage(std::string_view utf8);

    std::string m_strFilePath;
    std::function<void(const BoundProgramList&)> m_saved;
    std::function<void(const QString&)> m_showMessage;
    COutSoftListModel* m_pModel = nullptr;
    COutSoftListCtrl* m_pList = nullptr;
    QLabel* m_pNote = nullptr;
    QPushButton* m_pAdd = nullptr;
    QPushButton* m_pRemove = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pHelp = nullptr;
};
