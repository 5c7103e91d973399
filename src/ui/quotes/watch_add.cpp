/*
 * Passes add requests from any part of the UI to a single replaceable handler.
 */
#include "ui/quotes/watch_add.h"

#include "platform/diag_log.h"

namespace {

// Built on first use, so it is ready even if called during static initialisation.
std::function<void(QWidget*, const std::string&)>& Sink()
{
    static std::function<void(QWidget*, const std::string&)> sink;
    return sink;
}

} // namespace

void AddToWatchlist(QWidget* parent, std::string_view code)
{
    if (!Sink()) {
        DiagLog("自选股: no list to add to");
        return;
    }
    Sink()(parent, std::string(code));
}

void SetWatchlistSink(std::function<void(QWidget* parent, const std::string& code)> sink)
{
    Sink() = std::move(sink);
}
