#include "watch/watch_store.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

#include "platform/diag_log.h"
#include "platform/file_io.h"
#include "platform/user_store.h"

WatchStore::WatchStore() : WatchStore(UserStore::DefaultFolder()) {}

WatchStore::WatchStore(std::string folder) : m_folder(std::move(folder)) {}

std::string WatchStore::FilePath() const
{
    return m_folder + "/Watchlist";
}

WatchList WatchStore::Load() const
{
    WatchList list;
    if (!UserStore(m_folder).FolderUsable(false))
        return list;
    int error = 0;
    const auto text = ReadFileLimited(FilePath(), kMaxFileBytes, &error);
    if (!text && error != EFBIG) {
        if (error != ENOENT)
            DiagLogf("WatchStore: %s cannot be read (%s); the list starts empty", FilePath().c_str(),
                     std::generic_category().message(error).c_str());
        return list;
    }
    if (text && WatchList::Parse(*text, &list))
        return list;
    // Moved, not copied: the next save must not find the damaged file and nothing is lost.
    // A fresh name each time keeps the first damaged copy, which usually explains the most.
    for (int i = 0; i < kMaxDamagedCopies; ++i) {
        std::string aside = FilePath() + ".bad";
        if (i > 0)
            aside += "." + std::to_string(i);
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0)
            continue;
        if (std::rename(FilePath().c_str(), aside.c_str()) == 0) {
            DiagLogf("WatchStore: %s is damaged; kept as %s, the list starts empty", FilePath().c_str(),
                     aside.c_str());
            return WatchList();
        }
        break;
    }
    DiagLogf("WatchStore: %s is damaged and could not be set aside; the list starts empty and is not "
             "saved over it until it is removed",
             FilePath().c_str());
    return WatchList();
}

bool WatchStore::Save(const WatchList& list) const
{
    if (m_folder.empty() || m_folder[0] != '/' || !MakeFolders(m_folder, 0700)) {
        DiagLogf("WatchStore: cannot create the folder %s", m_folder.c_str());
        return false;
    }
    if (!UserStore(m_folder).FolderUsable(true))
        return false;
    // A damaged file that could not be set aside stays until someone looks at it, and so does
    // one that does not read: the list it may hold was never shown, so saving would lose it.
    WatchList current;
    int error = 0;
    const auto text = ReadFileLimited(FilePath(), kMaxFileBytes, &error);
    if (!text && error != ENOENT) {
        DiagLogf("WatchStore: %s cannot be read (%s); the list is not saved over it", FilePath().c_str(),
                 std::generic_category().message(error).c_str());
        return false;
    }
    if (text && !WatchList::Parse(*text, &current)) {
        DiagLogf("WatchStore: %s is damaged; the list is not saved over it", FilePath().c_str());
        return false;
    }
    if (!WriteFileAtomically(FilePath(), list.Serialize(), 0600)) {
        DiagLogf("WatchStore: cannot write %s: %s", FilePath().c_str(),
                 std::generic_category().message(errno).c_str());
        return false;
    }
    return true;
}
