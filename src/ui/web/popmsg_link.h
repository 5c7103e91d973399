#pragma once

#include <cstdint>
#include <string>

// What the tracking view needs of a pop-up message window when its link was clicked. The
// pop-up windows implement it and register themselves; WMU_POPMSG_CLICKED carries the number
// the registry gave, so a message that arrives after its pop-up went away finds nothing
// instead of a dangling pointer. All on the GUI thread.
class IPopMsgWindow {
public:
    virtual ~IPopMsgWindow() = default;
    // The pop-up's window exists.
    virtual bool Exists() const = 0;
    // The pop-up has closed (m_bClosed).
    virtual bool Closed() const = 0;
    // The message's ForMore.Url (GBK); empty when it has none.
    virtual std::string ForMoreUrl() const = 0;
    // Asks the pop-up to close (posted; returns at once).
    virtual void PostClose() = 0;
};

// Registers a pop-up; the number goes into WMU_POPMSG_CLICKED's lParam. Never 0.
intptr_t RegisterPopMsgWindow(IPopMsgWindow* window);
// Removes it (from the pop-up's destructor at the latest).
void UnregisterPopMsgWindow(intptr_t id);
// The registered pop-up, or null.
IPopMsgWindow* FindPopMsgWindow(intptr_t id);
