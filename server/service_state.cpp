#include "service_state.h"

#include <QDateTime>

namespace qvdemo {

std::string NowStamp23()
{
    return QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString();
}

int ServiceState::AddMessage(const std::string& title, const std::string& content)
{
    // Old messages go first so the board cannot grow without bound.
    constexpr size_t kMaxMessages = 1000;
    if (messages.size() >= kMaxMessages)
        messages.erase(messages.begin());
    int id = messages.empty() ? 1 : messages.back().id + 1;
    messages.push_back({id, title, content, NowStamp23()});
    return id;
}

const BoardMessage* ServiceState::FindMessage(int id) const
{
    for (const auto& m : messages) {
        if (m.id == id)
            return &m;
    }
    return nullptr;
}

} // namespace qvdemo
