/*
 * Carries numbered messages between threads on Qt's event queue: PostMessage queues an event, and
 * the receiver's customEvent, run on the receiver's own thread, passes it to OnMessage.
 */
#include "core/messages.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

PostedMessage::PostedMessage(uint32_t id, uintptr_t wParam, intptr_t lParam, QByteArray payload)
    : QEvent(EventType()), m_id(id), m_wParam(wParam), m_lParam(lParam),
      m_payload(std::move(payload))
{
}

QEvent::Type PostedMessage::EventType()
{
    // Registered once, on first use, so that sender and receiver compare the same number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool PostMessage(QObject* target, uint32_t id, uintptr_t wParam, intptr_t lParam,
                 QByteArray payload)
{
    if (target == nullptr)
        return false;
    // Qt owns the event from here and deletes it after delivery.
    QCoreApplication::postEvent(target, new PostedMessage(id, wParam, lParam, std::move(payload)));
    return true;
}

void MessageReceiver::customEvent(QEvent* event)
{
    if (event->type() == PostedMessage::EventType())
        OnMessage(*static_cast<PostedMessage*>(event));
    else
        QObject::customEvent(event);
}

void MoveToThreadWithoutTimers(std::initializer_list<QObject*> objects, QThread* thread)
{
    for (QObject* o : objects) {
        // The search is recursive, so timers of nested children stop too.
        for (QTimer* t : o->findChildren<QTimer*>())
            t->stop();
    }
    for (QObject* o : objects)
        o->moveToThread(thread);
}
