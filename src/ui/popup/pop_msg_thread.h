#pragma once

#include <memory>

#include "popup/pop_msg_manager.h"
#include "ui/popup/pop_msg_dlg.h"

// The manager's entry for one pop-up window: it owns the window, which lives on the GUI
// thread with its own timer (no thread of its own here), and goes when the manager purges it.
class CPopMsgThread final : public IPopMsgEntry {
public:
    CPopMsgThread(const PopMsgItem& item, QObject* target, const PopMsgWindowHooks& hooks);
    ~CPopMsgThread() override;

    bool Start() override;
    bool Closed() const override { return m_dlg->Closed(); }
    bool WindowExists() const override { return m_dlg->Exists(); }
    void CloseAtExit() override { m_dlg->CloseAtExit(); }

    CPopMsgDlg* Dialog() const { return m_dlg.get(); }

private:
    PopMsgItem m_item;
    QPointer<QObject> m_target;
    std::unique_ptr<CPopMsgDlg> m_dlg;
};

// Makes the windowed client's pop-up windows.
class CPopMsgWindowFactory final : public IPopMsgFactory {
public:
    explicit CPopMsgWindowFactory(PopMsgWindowHooks hooks) : m_hooks(std::move(hooks)) {}
    std::unique_ptr<IPopMsgEntry> Create(const PopMsgItem& item, QObject* target) override;

private:
    PopMsgWindowHooks m_hooks;
};
