#pragma once

#include <string>

#include <QDialog>

#include "platform/version_block.h"

class QLabel;

// The line of the About box that names the product and its version: "Quorvex 4.0.0.0".
std::string AboutVersionLine(const VersionInfo& info);

// The About box (command 57664): the product's icon, name and version.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(const VersionInfo& info, QWidget* parent = nullptr);
    QString VersionText() const;

private:
    QLabel* m_pVersion = nullptr;
};
