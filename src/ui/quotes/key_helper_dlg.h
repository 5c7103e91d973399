#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QDialog>
#include <QPointer>
#include <QString>

#include "market/code_table.h"

class QEventLoop;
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
// name hold it near their start. One window for the whole program; KeyHelperShow opens it and
// returns when it closes, and it forgets the text when it closes.
//
// It is not a Qt modal window: Qt drops the keys that reach a window blocked by a modal one,
// and the window manager focuses the helper only some time after it is shown, so a quick
// typist would lose the keys in between. While it is open an application-wide filter keeps
// mouse and keyboard input from the other windows instead, and hands their keys to the
// helper's field.
class CKeyHelperDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { IDD_KEY_HELPER = 324, IDC_EDIT = 1023, IDC_RESULTS = 1025 };

    static CKeyHelperDlg& Instance();

    // Appends typed text; a visible helper shows it at once (caret at the end).
    void AppendTyped(const QString& text);
    // Shows the helper with the text typed so far and returns when it closes (at once when
    // nothing has been typed); meanwhile the other windows take no input.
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
    void hideEvent(QHideEvent* event) override;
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
    QObject* m_pInputGuard = nullptr; // installed on the application while open
    QEventLoop* m_pLoop = nullptr;     // the innermost OpenModal's loop
    int m_nOpenDepth = 0;
};

// A character (or an input method's text) typed in a view that hands typing to the helper:
// it is appended to the helper's text, and a closed helper opens (the call returns when it
// closes). `parent` picks the screen whose work area the helper goes to.
void KeyHelperShow(QWidget* parent, const QString& firstText);
