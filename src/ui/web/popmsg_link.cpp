/*
 * Keeps one mutex-guarded table from number to pop-up pointer, which registering, removing and
 * finding share; it does not own the pop-ups.
 */
#include "ui/web/popmsg_link.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex lock;
    std::map<intptr_t, IPopMsgWindow*> windows;
    intptr_t next = 1;
};

Registry& TheRegistry()
{
    static Registry r;
    return r;
}

} // namespace

intptr_t RegisterPopMsgWindow(IPopMsgWindow* window)
{
    if (window == nullptr)
        return 0;
    Registry& r = TheRegistry();
    std::lock_guard g(r.lock);
    // Numbers count up from 1 and aren't reused after removal, so an old one can't find a newer
    // pop-up.
    const intptr_t id = r.next++;
    r.windows.emplace(id, window);
    return id;
}

void UnregisterPopMsgWindow(intptr_t id)
{
    Registry& r = TheRegistry();
    std::lock_guard g(r.lock);
    // Erasing an unknown number, 0 included, does nothing.
    r.windows.erase(id);
}

IPopMsgWindow* FindPopMsgWindow(intptr_t id)
{
    Registry& r = TheRegistry();
    std::lock_guard g(r.lock);
    const auto it = r.windows.find(id);
    return it != r.windows.end() ? it->second : nullptr;
}
