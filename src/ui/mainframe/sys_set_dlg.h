#pragma once

#include <QDialog>

#include "login/system_settings.h"

class QAbstractButton;
class QCheckBox;
class QPushButton;
class QRadioButton;

// The system settings dialog (dialog 346 "系统设置", command 32809): start with the desktop
// session, and what closing the main window means. It shows the values when it opens; "保存设置"
// saves them (see SaveSystemSettings) and closes; "取消" and Esc change nothing.
class CSysSetDlg : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int {
        IDC_AUTOSTART = 1054,
        IDC_EXIT_TRAY = 1055,
        IDC_EXIT_RELOGIN = 1056,
        IDC_EXIT_QUIT = 1057,
        IDC_SAVE = 1,
        IDC_CANCEL = 2,
    };

    // The context's message box is used as given; an empty one shows the dialog's own.
    explicit CSysSetDlg(SystemSettingsContext context, QWidget* parent = nullptr);

    // The widget of a control id (nullptr for an unknown id).
    QAbstractButton* Control(int id) const;
    // The values as the controls show them.
    SystemSettingsValues Values() const;
    const SystemSettingsSaveResult& LastSave() const { return m_lastSave; }

private:
    void OnSave();

    SystemSettingsContext m_context;
    QCheckBox* m_pAutoStart = nullptr;
    QRadioButton* m_pExit[3] = {};
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pCancel = nullptr;
    SystemSettingsSaveResult m_lastSave;
};
