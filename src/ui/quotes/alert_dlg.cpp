/*
 * Edits a stock's alert limits as text and turns them back into conditions through the same parser
 * that checks how a limit reads back. The constructor fills one row of widgets per table entry,
 * with the widget arrays indexed by the kind's numeric value. On OK, accept() builds a fresh set
 * from the ticked rows and replaces the stored one only if each of them parses.
 */
#include "ui/quotes/alert_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "market/format_number.h"

namespace {

struct Row {
    AlertKind kind;
    const char* label;
    const char* unit;
};
// The order here is the order of the rows on screen and the order in which accept() checks them,
// so the first bad row is the one reported.
constexpr Row kRows[] = {
    {AlertKind::PriceAtLeast, "现价 ≥", "元"},
    {AlertKind::PriceAtMost, "现价 ≤", "元"},
    {AlertKind::RiseAtLeast, "涨幅 ≥", "%"},
    {AlertKind::FallAtLeast, "跌幅 ≥", "%"},
};

// A limit as the user would type it: two decimals when they read back as the same number,
// else its stored text (the file takes more decimals, and OK must not change or refuse a
// limit nobody touched).
QString LimitText(AlertKind kind, double limit)
{
    const std::string prefix(AlertConditionPrefix(kind));
    const std::string rounded = FormatNumber(limit, 2);
    AlertConditions back;
    // A limit of 12.5 becomes "12.50", reads back equal and is shown so; 12.345 does not survive
    // two decimals and falls through to its stored text.
    if (ParseAlertCondition(prefix + rounded, &back) && back[kind] == limit)
        return QString::fromStdString(rounded);
    // The field holds the number alone, so the prefix is cut off here and put back in accept().
    return QString::fromStdString(AlertConditionText(kind, limit).substr(prefix.size()));
}

} // namespace

CAlertDlg::CAlertDlg(const QString& stock, const AlertConditions& conditions, QWidget* parent)
    : QDialog(parent), m_conditions(conditions)
{
    setWindowTitle(QStringLiteral("预警设置 - ") + stock);
    auto* grid = new QGridLayout;
    int r = 0;
    for (const Row& row : kRows) {
        const auto k = static_cast<size_t>(row.kind);
        m_checks[k] = new QCheckBox(QString::fromUtf8(row.label), this);
        m_edits[k] = new QLineEdit(this);
        m_edits[k]->setMaxLength(static_cast<int>(kMaxLimitChars));
        if (conditions[row.kind]) {
            m_checks[k]->setChecked(true);
            m_edits[k]->setText(LimitText(row.kind, *conditions[row.kind]));
        }
        // Typing a limit turns its condition on.
        connect(m_edits[k], &QLineEdit::textEdited, this,
                [check = m_checks[k]](const QString& text) { check->setChecked(!text.isEmpty()); });
        grid->addWidget(m_checks[k], r, 0);
        grid->addWidget(m_edits[k], r, 1);
        grid->addWidget(new QLabel(QString::fromUtf8(row.unit), this), r, 2);
        ++r;
    }
    m_pError = new QLabel(this);
    m_pError->setStyleSheet(QStringLiteral("color: #c00000"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // accept is virtual, so OK runs the override below and its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_pError);
    layout->addWidget(buttons);
}

void CAlertDlg::accept()
{
    // Collected apart from m_conditions, so a bad row leaves the earlier conditions whole even
    // when rows before it parsed.
    AlertConditions next;
    for (const Row& row : kRows) {
        const auto k = static_cast<size_t>(row.kind);
        // An unticked row is left out of the new set, whatever text its field still holds.
        if (!m_checks[k]->isChecked())
            continue;
        const std::string text = std::string(AlertConditionPrefix(row.kind)) + m_edits[k]->text().trimmed().toStdString();
        if (!ParseAlertCondition(text, &next)) {
            m_pError->setText(QString::fromUtf8(row.label) + QStringLiteral(" 需要一个大于 0 的数（百分比不超过 100）"));
            m_edits[k]->setFocus();
            m_edits[k]->selectAll();
            // Returning without QDialog::accept() keeps the dialog open, with the rejected text
            // selected for retyping.
            return;
        }
    }
    m_conditions = next;
    QDialog::accept();
}
