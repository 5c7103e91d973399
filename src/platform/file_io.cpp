/*
 * Reads whole files under a size cap, writes files so that a reader finds either the old or the
 * new content, creates folders and splits text into lines. Both writers push their bytes through
 * one write-and-flush helper and delete what they made if a step fails. The replacing writer and
 * the clean-up of its leftovers take the temporary's name from the same helper, so the two must
 * change together. The process start time is read from /proc through the capped reader and can
 * serve as the clean-up's cut-off.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diag_log.h"

namespace {

// The folder of `path` and the start of its temporaries' names: ".NAME.", then six letters or
// digits. A hidden name of its own shape, so that the clean-up of temporaries a kill left behind
// can never take a file the user named, such as "NAME.backup".
std::pair<std::string, std::string> TemporaryFolderAndPrefix(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", "." + path + "."};
    // "/etc/app.conf" gives "/etc" and ".app.conf."; for "/app.conf" the slash is at 0, so one
    // character is kept and the folder is "/" rather than an empty string.
    return {path.substr(0, slash == 0 ? 1 : slash), "." + path.substr(slash + 1) + "."};
}

bool WriteAllAndSync(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so each round goes on from what was already
        // accepted.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

} // namespace

std::optional<std::string> ReadFileLimited(const std::string& path, size_t maxBytes)
{
    int error = 0;
    return ReadFileLimited(path, maxBytes, &error);
}

std::optional<std::string> ReadFileLimited(const std::string& path, size_t maxBytes, int* error)
{
    *error = 0;
    // O_NONBLOCK: opening a FIFO planted where a file belongs must not wait for a writer.
    // It changes nothing for the regular files accepted below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    auto fail = [fd, error](int code) {
        ::close(fd);
        *error = code;
        return std::nullopt;
    };
    // The check is made on the open descriptor, not the path, so it describes the very file that
    // is read below.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        // Tested before appending, so `out` never outgrows the limit, and a file of exactly
        // maxBytes still passes. The size is counted while reading because /proc files report a
        // length of 0.
        if (out.size() + static_cast<size_t>(n) > maxBytes)
            return fail(EFBIG);
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode)
{
    const auto [folder, prefix] = TemporaryFolderAndPrefix(path);
    // The temporary shares the target's folder because rename cannot cross file systems. For "/"
    // the folder part is dropped, which avoids a double slash.
    std::string tmpl = (folder == "/" ? "" : folder) + "/" + prefix + "XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file readable by its owner only; fchmod sets the exact mode, which the
    // umask does not reduce. The flush comes before the rename, so the target's name never passes
    // to bytes not yet flushed.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAllAndSync(fd, bytes);
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmpl.c_str());
    return ok;
}

int RemoveStaleTemporaries(const std::string& path, const timespec& before)
{
    const auto [folder, prefix] = TemporaryFolderAndPrefix(path);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // For "app.conf" the prefix ".app.conf." has 10 characters, so only names of exactly 16 go
        // on.
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix)
            continue;
        bool ours = true;
        for (const char c : name.substr(prefix.size()))
            ours = ours && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        struct stat st {};
        if (!ours || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const timespec& changed = st.st_mtim;
        // A file changed at exactly `before` is kept.
        if (changed.tv_sec > before.tv_sec || (changed.tv_sec == before.tv_sec && changed.tv_nsec >= before.tv_nsec))
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            ++removed;
            DiagLogf("removed %s/%s, left by a write that was cut short", folder.c_str(), entry->d_name);
        }
    }
    ::closedir(dir);
    return removed;
}

timespec ProcessStartTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Field 22 of /proc/self/stat: clock ticks after boot; /proc/stat's btime: the boot.
    const auto stat = ReadFileLimited("/proc/self/stat", 4096);
    const auto system = ReadFileLimited("/proc/stat", 1 << 20);
    if (!stat || !system)
        return now;
    // The command name (field 2) may hold spaces and parentheses: count after its last ')'.
    size_t at = stat->rfind(')');
    // Each step moves to the space in front of the next field: the first lands before field 3, the
    // twentieth before field 22.
    for (int field = 2; at != std::string::npos && field < 22; ++field)
        at = stat->find(' ', at + 1);
    const size_t btime = system->find("\nbtime ");
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (at == std::string::npos || btime == std::string::npos || ticksPerSecond <= 0)
        return now;
    const unsigned long long ticks = std::strtoull(stat->c_str() + at + 1, nullptr, 10);
    // 7 is the length of "\nbtime ", newline included.
    const unsigned long long boot = std::strtoull(system->c_str() + btime + 7, nullptr, 10);
    timespec start {};
    start.tv_sec = static_cast<time_t>(boot + ticks / static_cast<unsigned long long>(ticksPerSecond));
    // With 100 ticks per second, 12345 ticks are 123 whole seconds and 45 left over, which give
    // 450000000 ns.
    start.tv_nsec = static_cast<long>((ticks % static_cast<unsigned long long>(ticksPerSecond)) * 1000000000ULL
                                      / static_cast<unsigned long long>(ticksPerSecond));
    // btime is whole seconds: never claim a start later than now.
    if (start.tv_sec > now.tv_sec || (start.tv_sec == now.tv_sec && start.tv_nsec > now.tv_nsec))
        return now;
    return start;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    // O_EXCL makes the check for a taken name and the creation one step. This failure returns
    // before the unlink below, so a file that was already there is not removed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAllAndSync(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        // unlink may overwrite errno, and the caller should see why the write failed.
        int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
    }
    return ok;
}

bool MakeFolders(const std::string& path, mode_t mode)
{
    if (path.empty())
        return false;
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts one past the last slash, so a leading "/" is never created by itself:
        // "/a/b" makes "/a", then "/a/b".
        size_t next = path.find('/', pos + 1);
        cur = path.substr(0, next);
        if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        pos = next;
    }
    struct stat st {};
    // EEXIST is also reported when a plain file holds the name, so the end result is checked to be
    // a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string_view NextLine(std::string_view* rest)
{
    // "a\r\nb" returns "a" and leaves "b". A last line without a newline takes all that remains.
    // An empty result may be a blank line, so callers must test `rest` for the end. The returned
    // view points into the caller's text, which must outlive it.
    size_t eol = rest->find('\n');
    std::string_view line = rest->substr(0, eol);
    rest->remove_prefix(eol == std::string_view::npos ? rest->size() : eol + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}
