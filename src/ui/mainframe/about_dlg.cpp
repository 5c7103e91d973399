/*
 * Puts together a small fixed-size box from the product icon, a version line and an Ok button. The
 * line comes from a free function, so the same text can be had without a dialog.
 */
#include "ui/mainframe/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ui_resources.h"

std::string AboutVersionLine(const VersionInfo& info)
{
    return std::string(kProductName) + " " + info.FileVersionDotted();
}

CAboutDlg::CAboutDlg(const VersionInfo& info, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("关于 Quorvex"));
    setWindowIcon(LoadIconResource(IDR_MAINFRAME));
    auto* icon = new QLabel(this);
    icon->setPixmap(LoadIconResource(IDR_MAINFRAME).pixmap(48, 48));
    m_pVersion = new QLabel(QString::fromStdString(AboutVersionLine(info)), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("确定"));
    // A QDialogButtonBox doesn't close its dialog by itself; without this connection Ok would do
    // nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(m_pVersion, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Taken after the layout is filled, since the hint depends on it. 300 x 110 is a minimum per
    // side: a hint of 260 x 130 gives 300 x 130.
    setFixedSize(sizeHint().expandedTo(QSize(300, 110)));
}

QString CAboutDlg::VersionText() const
{
    return m_pVersion->text();
}
