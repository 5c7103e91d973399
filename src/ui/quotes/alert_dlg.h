#pragma once

#include <array>

#include <QDialog>

#include "watch/watch_list.h"

class QCheckBox;
class QLabel;
class QLineEdit;

// "预警设置": the four price alert conditions of one watched stock, each on or off with its
// limit. OK keeps them only when every condition that is on has a limit above zero.
class CAlertDlg : public QDialog {
    Q_OBJECT
public:
    CAlertDlg(const QString& stock, const AlertConditions& conditions, QWidget* parent = nullptr);

    // What OK accepted (the conditions given, until then).
    const AlertConditions& Conditions() const { return m_conditions; }

    QCheckBox* Check(AlertKind kind) const { return m_checks[static_cast<size_t>(kind)]; }
    QLineEdit* Edit(AlertKind kind) const { return m_edits[static_cast<size_t>(kind)]; }
    QLabel* ErrorLabel() const { return m_pError; }

    void accept() override;

private:
    AlertConditions m_conditions;
    std::array<QCheckBox*, kAlertKindCount> m_checks{};
    std::array<QLineEdit*, kAlertKindCount> m_edits{};
    QLabel* m_pError = nullptr;
};
