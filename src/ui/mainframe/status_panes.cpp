#include "ui/mainframe/status_panes.h"

#include <algorithm>

#include <QFontMetrics>

std::array<int, 3> StatusPaneWidths(int frameWidth)
{
    const int index = std::max(0, (frameWidth - CStatusPanes::kLinkPaneWidth) / 2);
    return {index, index, CStatusPanes::kLinkPaneWidth};
}

CStatusPanes::CStatusPanes(QWidget* parent) : QWidget(parent)
{
    for (size_t i = 0; i < m_panes.size(); ++i) {
        auto* l = new QLabel(this);
        // Pane 0 is raised, the others sunk, as the status bar always drew them.
        l->setFrameStyle(QFrame::Panel | (i == 0 ? QFrame::Raised : QFrame::Sunken));
        l->setContentsMargins(4, 0, 4, 0);
        l->setTextFormat(Qt::PlainText);
        m_panes[i] = l;
    }
    m_panes[0]->setObjectName(QStringLiteral("pane149"));
    m_panes[1]->setObjectName(QStringLiteral("pane150"));
    m_panes[2]->setObjectName(QStringLiteral("pane151"));
    m_panes[0]->setText(QString::fromUtf8("上证"));
    m_panes[1]->setText(QString::fromUtf8("深证"));
    SetFrameWidth(0);
}

void CStatusPanes::SetFrameWidth(int width)
{
    m_widths = StatusPaneWidths(width);
    Layout();
}

void CStatusPanes::SetPane(int index, const PaneText& pane)
{
    QLabel* l = Pane(index);
    l->setText(QString::fromStdString(pane.text));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(PaneColourRgb(pane.colour)));
    l->setPalette(pal);
}

void CStatusPanes::SetLinkText(const std::string& utf8)
{
    Pane(2)->setText(QString::fromStdString(utf8));
}

QColor CStatusPanes::Colour(int index) const
{
    return Pane(index)->palette().color(QPalette::WindowText);
}

QSize CStatusPanes::sizeHint() const
{
    return QSize(m_widths[0] + m_widths[1] + m_widths[2], QFontMetrics(font()).height() + 6);
}

QSize CStatusPanes::minimumSizeHint() const
{
    // Never hold the frame wider than the user makes it.
    return QSize(0, QFontMetrics(font()).height() + 6);
}

void CStatusPanes::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void CStatusPanes::Layout()
{
    int x = 0;
    for (size_t i = 0; i < m_panes.size(); ++i) {
        m_panes[i]->setGeometry(x, 0, m_widths[i], height());
        x += m_widths[i];
    }
    updateGeometry();
}
