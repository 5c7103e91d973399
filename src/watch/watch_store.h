#pragma once

#include <string>

#include "watch/watch_list.h"

// The watchlist's file, "Watchlist" in the per-user store's folder, shared by both clients.
// It is replaced whole on every save (temporary file, then rename; mode 0600), so a kill at
// any moment leaves the old or the new list. A file that does not read is moved aside
// (Watchlist.bad, Watchlist.bad.1, ...) with a diagnostic line, and the list starts empty.
class WatchStore {
public:
    // The per-user store's folder by default; tests point XDG_CONFIG_HOME elsewhere.
    WatchStore();
    explicit WatchStore(std::string folder);

    std::string FilePath() const;

    // The stored list; empty when there is none, it cannot be read, or it was damaged.
    WatchList Load() const;
    // False (the file as it was) when the folder or the file cannot be written, or when the
    // file there does not read or parse (it is not saved over).
    bool Save(const WatchList& list) const;

    // A list of kMaxCodes codes with every alert is far below this.
    static constexpr size_t kMaxFileBytes = 256 * 1024;
    static constexpr int kMaxDamagedCopies = 10;

private:
    std::string m_folder;
};
