#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

class CIENewDlg;

// The registry of the new-window browser windows: it makes them (owned by the tracking
// view), keeps them in order, deletes the closed ones at the next request and closes them
// all when the main frame hides or closes. GUI thread only.
class CIEManager {
public:
    static CIEManager& GetInstance();

    CIEManager() = default;
    ~CIEManager();
    CIEManager(const CIEManager&) = delete;
    CIEManager& operator=(const CIEManager&) = delete;

    // The tracking view (set by it when it is first shown): the owner of the new windows.
    void SetTrackView(QWidget* view) { m_pTrackView = view; }
    QWidget* TrackView() const { return m_pTrackView; }

    // Deletes the closed windows, then makes a new one; null without a tracking view.
    CIENewDlg* NewWindow();
    // A close request to every listed window that is still open.
    void CloseAll();
    // At exit: closes the open ones, deletes all, empties the list. Call it while the
    // application object still exists.
    void Shutdown();

    // The listed windows, in order (closed ones included until the next purge).
    std::vector<CIENewDlg*> Windows() const;

private:
    void Purge();

    QPointer<QWidget> m_pTrackView;
    std::vector<QPointer<CIENewDlg>> m_windows;
};
