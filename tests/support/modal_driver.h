#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "gui_wait.h"

// Answers the modal dialogs that a command opens while it runs them (from inside their own
// event loops): message boxes are read and closed with OK; other dialogs go to the handlers
// queued with Expect, one dialog each, in order. A handler must not block: what it starts
// that opens another modal dialog (a button's click) it starts queued, with Later.
class ModalDriver : public QObject {
public:
    ModalDriver()
    {
        m_timer.setInterval(15);
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }

    template <class T> void Expect(std::function<void(T*)> handler)
    {
        m_handlers.push_back([handler](QWidget* w) {
            T* t = qobject_cast<T*>(w);
            if (t == nullptr)
                return false;
            handler(t);
            return true;
        });
    }

    // Runs `call` from the event loop, after the current handler has returned.
    static void Later(std::function<void()> call) { QTimer::singleShot(0, qApp, std::move(call)); }
    static void Click(QAbstractButton* button)
    {
        QPointer<QAbstractButton> b(button);
        Later([b] {
            if (b != nullptr)
                b->click();
        });
    }

    // Chooses `path` in a file dialog and accepts it. The dialog lists its folder in the
    // background and may change the choice when the listing arrives: the choice is made
    // again until it holds.
    static void ChooseFile(QFileDialog* dialog, const QString& path)
    {
        QPointer<QFileDialog> fd(dialog);
        Later([fd, path] {
            int steady = 0;
            WaitFor([&] {
                if (fd == nullptr)
                    return true;
                if (fd->selectedFiles() == QStringList{path})
                    return ++steady >= 5;
                steady = 0;
                fd->selectFile(path);
                // selectFile leaves the name box alone while it has the focus: typed, as a
                // user would.
                if (auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                return false;
            }, 10000);
            if (fd != nullptr)
                static_cast<QDialog*>(fd.data())->accept();
        });
    }

    bool HandlersLeft() const { return !m_handlers.empty(); }
    std::vector<QString> messages;
    // Dialogs that no handler was queued for (they are closed with reject).
    int unexpected = 0;
    // Dialogs left open by a failed handler, closed after a while so that the test goes on.
    int stuck = 0;
    static constexpr int kStuckMs = 30000;

private:
    void Poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr || !w->isVisible())
            return;
        if (w != m_pTop) {
            m_pTop = w;
            m_topSince.start();
        } else if (m_topSince.elapsed() > kStuckMs) {
            ++stuck;
            m_topSince.start();
            if (auto* dlg = qobject_cast<QDialog*>(w))
                dlg->reject();
            return;
        }
        // Each dialog once: one that comes back on top after another closed is not new.
        for (const QPointer<QWidget>& seen : m_seen) {
            if (seen == w)
                return;
        }
        m_seen.emplace_back(w);
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            messages.push_back(box->text());
            QPointer<QMessageBox> b(box);
            Later([b] {
                if (b != nullptr)
                    b->accept();
            });
            return;
        }
        if (!m_handlers.empty() && m_handlers.front()(w)) {
            m_handlers.pop_front();
            return;
        }
        ++unexpected;
        if (auto* dlg = qobject_cast<QDialog*>(w)) {
            QPointer<QDialog> d(dlg);
            Later([d] {
                if (d != nullptr)
                    d->reject();
            });
        }
    }

    QTimer m_timer;
    std::vector<QPointer<QWidget>> m_seen;
    QPointer<QWidget> m_pTop;
    QElapsedTimer m_topSince;
    std::deque<std::function<bool(QWidget*)>> m_handlers;
};
