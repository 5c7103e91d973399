#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

class QLocalServer;
class QLockFile;

// One copy of the program per user. The first copy holds a lock file named by the instance
// marker and listens on a local socket of the same name; a second copy finds the lock taken,
// asks the first (through the socket) to show its main window, and ends. While the first copy
// has no main window yet (it is still in its login) it ignores the request, so the second copy
// ends without a trace.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMarker = "1791F2D5-CEE1-4804-9421-2206FA950C78";

    // `folder`: where the lock lives (default: the runtime folder of the user, else the temp
    // folder); tests give their own.
    explicit SingleInstance(std::string folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the first copy, which then listens for later copies. False when another copy
    // runs; that copy has then been asked to show itself.
    bool Acquire();

    // Called when a later copy asks to be shown, while the marker is set.
    void SetShowHandler(std::function<void()> handler) { m_show = std::move(handler); }
    // The main window exists (the marker is on it) or not any more.
    void SetMarker(bool on) { m_marker = on; }
    bool Marker() const { return m_marker; }

    std::string LockPath() const;
    std::string ServerName() const;

private:
    void OnConnection();

    std::string m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_show;
    bool m_marker = false;
};
