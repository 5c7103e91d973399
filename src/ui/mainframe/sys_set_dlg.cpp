/*
 * Shows the system settings and hands the edited ones to SaveSystemSettings. The constructor
 * builds the controls and fills them from ReadSystemSettings; OnSave collects them again through
 * Values, keeps the result for LastSave and closes. The position of a radio button in m_pExit is
 * the exitFlag value itself, in both directions.
 */
#include "ui/mainframe/sys_set_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/mainframe/message_box.h"
#include "ui/ui_resources.h"

CSysSetDlg::CSysSetDlg(SystemSettingsContext context, QWidget* parent)
    : QDialog(parent), m_context(std::move(context))
{
    setWindowTitle(QString::fromUtf8("系统设置"));
    setWindowIcon(LoadIconResource(IDR_MAINFRAME));
    // Set before m_context goes to ReadSystemSettings and SaveSystemSettings; the box it opens has
    // this dialog as parent.
    if (!m_context.showMessage)
        m_context.showMessage = [this](const std::string& text) {
            ShowMessageBox(this, QString::fromStdString(text));
        };

    m_pAutoStart = new QCheckBox(QString::fromUtf8("开机时自动启动Quorvex"), this);
    // The order is fixed by exitFlag: entry 0 is the tray, 1 the new login, 2 the exit. Reordering
    // the texts would change what a stored value means.
    const char* exitTexts[] = {"最小化到系统托盘区，不退出系统", "重新登录系统", "直接退出系统"};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        m_pExit[i] = new QRadioButton(QString::fromUtf8(exitTexts[i]), this);
        group->addButton(m_pExit[i], i);
    }
    m_pSave = new QPushButton(QString::fromUtf8("保存设置"), this);
    m_pCancel = new QPushButton(QString::fromUtf8("取消"), this);
    m_pSave->setDefault(true);
    // Keeps Enter on the save button: an auto-default button becomes the default one when it has
    // the focus.
    m_pCancel->setAutoDefault(false);
    connect(m_pSave, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("启动系统时"), this));
    layout->addWidget(m_pAutoStart);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QString::fromUtf8("关闭系统时"), this));
    for (QRadioButton* r : m_pExit)
        layout->addWidget(r);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pSave);
    buttons->addWidget(m_pCancel);
    layout->addLayout(buttons);
    // 200 x 139 dialog units at the dialog font.
    resize(sizeHint().expandedTo(QSize(300, 226)));

    const SystemSettingsValues v = ReadSystemSettings(m_context);
    m_pAutoStart->setChecked(v.autoStart);
    // A stored value above 2 selects button 0; with 7 read, an untouched save passes 0.
    m_pExit[v.exitFlag <= 2 ? v.exitFlag : 0]->setChecked(true);
}

QAbstractButton* CSysSetDlg::Control(int id) const
{
    switch (id) {
    case IDC_AUTOSTART: return m_pAutoStart;
    case IDC_EXIT_TRAY: return m_pExit[0];
    case IDC_EXIT_RELOGIN: return m_pExit[1];
    case IDC_EXIT_QUIT: return m_pExit[2];
    case IDC_SAVE: return m_pSave;
    case IDC_CANCEL: return m_pCancel;
    default: return nullptr;
    }
}

SystemSettingsValues CSysSetDlg::Values() const
{
    SystemSettingsValues v;
    v.autoStart = m_pAutoStart->isChecked();
    for (uint32_t i = 0; i < 3; ++i) {
        if (m_pExit[i]->isChecked())
            v.exitFlag = i;
    }
    return v;
}

void CSysSetDlg::OnSave()
{
    // The dialog closes whatever the result, which stays readable through LastSave().
    m_lastSave = SaveSystemSettings(m_context, Values());
    accept();
}
