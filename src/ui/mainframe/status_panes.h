#pragma once

#include <array>

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "link/status_text.h"

// Widths of the three status panes for a frame of the given width: the two index panes
// share what the 200-pixel link pane leaves.
std::array<int, 3> StatusPaneWidths(int frameWidth);

// The three panes of the main frame's status bar (ids 149, 150, 151), laid out by
// StatusPaneWidths from the frame's width.
class CStatusPanes : public QWidget {
    Q_OBJECT
public:
    enum PaneId : int { ID_INDICATOR_SH = 149, ID_INDICATOR_SZ = 150, ID_INDICATOR_LINK = 151 };
    static constexpr int kLinkPaneWidth = 200;

    explicit CStatusPanes(QWidget* parent = nullptr);

    void SetFrameWidth(int width);
    void SetPane(int index, const PaneText& pane);
    void SetLinkText(const std::string& utf8);
    // The link pane's tooltip (when the quotes last came) and whether the feed is stale: a
    // warning mark at the pane's right edge, the text left as it is.
    void SetLinkFreshness(const std::string& tooltipUtf8, bool stale);
    bool LinkMarkedStale() const { return m_bStale; }
    QLabel* StaleMark() const { return m_pStaleMark; }

    QLabel* Pane(int index) const { return m_panes.at(static_cast<size_t>(index)); }
    QString Text(int index) const { return Pane(index)->text(); }
    QColor Colour(int index) const;
    int PaneWidth(int index) const { return m_widths.at(static_cast<size_t>(index)); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();

    std::array<QLabel*, 3> m_panes{};
    std::array<int, 3> m_widths{};
    QLabel* m_pStaleMark = nullptr;
    bool m_bStale = false;
};
