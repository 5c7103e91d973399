#pragma once

#include <cstdint>
#include <initializer_list>

#include <QByteArray>
#include <QEvent>
#include <QObject>

class QThread;

// Window messages between the parts of the client. They keep their numbers so that a trace
// reads the same on every platform; each is delivered as a posted event to a QObject that
// lives on the receiving thread.
constexpr uint32_t WM_USER = 0x0400;

enum : uint32_t {
    WMU_LINK_STATUS = WM_USER + 100,        // 0x464
    WMU_INDEX_SH = WM_USER + 101,           // 0x465
    WMU_INDEX_SZ = WM_USER + 102,           // 0x466
    WMU_POPMSG_CLICKED = WM_USER + 103,     // 0x467
    WMU_SHOW_LINK_STATE = WM_USER + 104,    // 0x468
    WMU_BROWSER_CLOSED = WM_USER + 106,     // 0x46A
    WMU_NEW_VERSION = WM_USER + 107,        // 0x46B
    WMU_WEB_VALIDATE_FAILED = WM_USER + 108, // 0x46C
    WMU_RELOGIN = WM_USER + 109,            // 0x46D
    WMU_TRAY_NOTIFY = WM_USER + 200,        // 0x4C8
    WMU_LOGOUT_DONE = WM_USER + 201,        // 0x4C9
    WMU_TRAY_START_BLANK = WM_USER + 202,   // 0x4CA
};

// One posted message. Where a message refers to data (a kick reason, a page address) the data
// travels in `payload`, owned by the event, instead of as a pointer into another thread.
class PostedMessage : public QEvent {
public:
    PostedMessage(uint32_t id, uintptr_t wParam, intptr_t lParam, QByteArray payload = {});

    static QEvent::Type EventType();

    uint32_t id() const { return m_id; }
    uintptr_t wParam() const { return m_wParam; }
    intptr_t lParam() const { return m_lParam; }
    const QByteArray& payload() const { return m_payload; }

private:
    uint32_t m_id;
    uintptr_t m_wParam;
    intptr_t m_lParam;
    QByteArray m_payload;
};

// Posts a message to `target`; it is handled later on the thread `target` lives on.
// Returns false when there is no target.
bool PostMessage(QObject* target, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0,
                 QByteArray payload = {});

// Moves `objects` to `thread`, called on the thread they live on. Their timers are stopped
// first: a timer still running when its object moves to a thread whose loop has ended is
// handed over by an event that never runs, and what Qt keeps for it is never freed.
void MoveToThreadWithoutTimers(std::initializer_list<QObject*> objects, QThread* thread);

// A receiver base: events of the message type are handed to OnMessage.
class MessageReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    virtual void OnMessage(const PostedMessage& msg) = 0;
    void customEvent(QEvent* event) override;
};
