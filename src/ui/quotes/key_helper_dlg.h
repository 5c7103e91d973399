#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QDialog>
#include <QPointer>
#include <QString>

#include "market/code_table.h"

class QLineEdit;
class QListView;

// The helper's results as a list model; a row's text is made only when the view paints it,
// so a search with thousands of results costs no more than the rows in view.
class CKeyHelperModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void SetResults(std::vector<CodeMatch> results);
    const std::vector<CodeMatch>& Results() const { return m_results; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<CodeMatch> m_results;
};

// The keyboard helper "键盘精灵": what has been typed and the stocks whose code, initials or
// name hold it near their start. One window for the whole program; it is opened modally by
// KeyHelperShow and forgets the text when it closes.
class CKeyHelperDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { IDD_KEY_HELPER = 324, IDC_EDIT = 1023, IDC_RESULTS = 1025 };

    static CKeyHelperDlg& Instance();

    // Appends typed text; a visible helper shows it at once (caret at the end).
    void AppendTyped(const QString& text);
    // Runs the helper modally with the text typed so far; returns when it closes (at once
    // when nothing has been typed).
    int OpenModal(QWidget* placeFrom);

    const QString& TypedText() const { return m_strTyped; }
    QLineEdit* Edit() const { return m_pEdit; }
    QListView* List() const { return m_pList; }
    CKeyHelperModel* Model() const { return m_pModel; }
    // The selected result row, or -1.
    int SelectedRow() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CKeyHelperDlg();
    void Search();
    void Place();
    void SelectRow(int row);
    void OpenSelected();
    void CopyTypedToEdit();

    QString m_strTyped;
    QLineEdit* m_pEdit = nullptr;
    QListView* m_pList = nullptr;
    CKeyHelperModel* m_pModel = nullptr;
    QPointer<QWidget> m_pPlaceFrom;
};

// A character (or an input method's text) typed in a view that hands typing to the helper:
// it is appended to the helper's text, and a closed helper opens modally (the call returns
// when it closes). `parent` picks the screen whose work area the helper goes to.
void KeyHelperShow(QWidget* parent, const QString& firstText);
