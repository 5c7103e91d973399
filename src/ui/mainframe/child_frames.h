#pragma once

#include <QMdiSubWindow>

#include "ui/mainframe/frame_menus.h"

// A child window of the main frame, marked with its kind.
class CMdiChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    CMdiChildFrame(ChildKind kind, QWidget* parent = nullptr);
    ChildKind Kind() const { return m_kind; }

private:
    ChildKind m_kind;
};

// The frame of the tracking view: no close box, always maximised, and it never closes; a
// close request brings the quote list forward instead.
class CChildFrame : public CMdiChildFrame {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);

signals:
    void closeRefused();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The frame of the all-A-share quote list. It never closes, so the list keeps its table
// current for the whole session; a close request brings the tracking view forward instead.
class CStkQuoteChildFrame : public CMdiChildFrame {
    Q_OBJECT
public:
    explicit CStkQuoteChildFrame(QWidget* parent = nullptr);

signals:
    void closeRefused();

protected:
    void closeEvent(QCloseEvent* event) override;
};
