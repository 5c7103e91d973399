/*
 * Keeps typed values by name in one small text file that is read whole for a lookup and rewritten
 * whole for a change. Setters turn a value into bytes and queue it in a change list, which Write
 * applies in one pass. Write takes the process mutex, makes and checks the folder, locks it
 * against other processes, reads the file, keeps a damaged one aside, and only then replaces it.
 * The read has to come after both locks, or a value written in between would be lost. Lookups take
 * the mutex alone.
 */
#include "platform/user_store.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diag_log.h"
#include "platform/file_io.h"

// File layout: the line "QVSTORE 1", then one line per value: type digit, space, name in hex,
// space, value bytes in hex. Hex keeps any name or binary value on one line.

namespace {

constexpr std::string_view kHeader = "QVSTORE 1";

// One mutex for all UserStore objects of the process, since two of them may name the same folder.
// It is not recursive, so code that runs under it (Read, KeepDamagedCopy, FolderUsable) must not
// call Get or Write.
std::mutex& StoreMutex()
{
    static std::mutex m;
    return m;
}

std::string ToHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that the shift gives an index of 0 to 15; a negative char would index before
    // the table.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes digits of either case, so "4f6B" gives "Ok". Empty text is valid and gives an empty value.
// After a bad digit the output holds the part decoded so far, which the caller must not use.
bool FromHex(std::string_view hex, std::string* out)
{
    if (hex.size() % 2 != 0)
        return false;
    out->clear();
    out->reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]);
        int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Serialises writers of other processes; readers rely on the atomic rename.
class FolderLock {
public:
    // The lock belongs to the open file, which a forked child shares; O_CLOEXEC drops the child's
    // descriptor when it starts another program.
    explicit FolderLock(const std::string& folder)
        : m_fd(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0)
            return;
        // A signal can interrupt the wait for another process, which is no reason to give up the
        // lock.
        int r;
        do
            r = ::flock(m_fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            ::close(m_fd);
            // From here on -1 stands for "no lock", both for Held and for the destructor.
            m_fd = -1;
        }
    }
    // Without the lock a write would replace the file with what it read, losing a value
    // another process wrote in between.
    bool Held() const { return m_fd >= 0; }
    // The ".lock" file is left in the folder. If it were removed, one process could hold a lock on
    // the old file while another locks a new one.
    ~FolderLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    // A copy would unlock and close the same descriptor a second time.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

std::string ReadErrorText(int error)
{
    if (error == EFBIG)
        return "larger than " + std::to_string(UserStore::kMaxFileBytes) + " bytes";
    if (error == EINVAL)
        return "not a regular file";
    return std::generic_category().message(error);
}

std::string PasswordDatabaseHome()
{
    // The system may answer -1 for "no fixed limit"; the size then starts at 16384 and grows on
    // demand.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    for (;;) {
        passwd pw {};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // Doubling ends at 1 MiB. An entry that still does not fit falls through to the test below
        // and counts as having no home.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr)
            return {};
        // pw_dir points into buf, so the text is copied into the returned string before buf goes
        // away.
        return found->pw_dir;
    }
}

} // namespace

UserStore::UserStore() : UserStore(DefaultFolder()) {}

// Any path is accepted here. An empty or relative one is refused later by FolderUsable, each time
// a value is read or written.
UserStore::UserStore(std::string folder) : m_folder(std::move(folder)) {}

std::string UserStore::DefaultFolder()
{
    // Relative paths are ignored: they would put the store wherever the program was started.
    // There is no shared fallback such as /tmp, where another user could make the folder first.
    std::string base;
    // A variable that is set but not absolute counts as unset: with XDG_CONFIG_HOME "conf" and
    // HOME "/home/u" the base is "/home/u/.config".
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/')
        base = std::string(h) + "/.config";
    else if (std::string home = PasswordDatabaseHome(); !home.empty() && home[0] == '/')
        base = home + "/.config";
    else
        return {};
    return base + "/Talvenor/Quorvex";
}

std::string UserStore::FilePath() const
{
    return m_folder + "/Flags";
}

bool UserStore::FolderUsable(bool forWriting) const
{
    if (m_folder.empty() || m_folder[0] != '/') {
        DiagLog("UserStore: no home folder for the per-user store; values read as absent and are "
                "not saved");
        return false;
    }
    // The owner and mode are checked and changed through this descriptor, so they belong to one
    // and the same folder even if the path is renamed meanwhile.
    int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false; // nothing saved yet
        DiagLogf("UserStore: cannot open the folder %s: %s", m_folder.c_str(),
                 std::generic_category().message(errno).c_str());
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    // A folder of mode 0755 may be read as it is, but is narrowed to 0700 before a write. The
    // second fstat is needed because the test below looks at the mode in st, which would still be
    // the old one.
    if (ok && forWriting && (st.st_mode & 0777) != 0700) {
        ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0;
    }
    ::close(fd);
    // Reading needs only that no one else could have put the file there; writing needs the
    // folder to be ours alone.
    if (ok)
        ok = forWriting ? (st.st_mode & 0777) == 0700 : (st.st_mode & 022) == 0;
    if (!ok) {
        DiagLogf("UserStore: the folder %s is not ours alone (owner %u, mode %03o); values read as "
                 "absent and are not saved",
                 m_folder.c_str(), static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(st.st_mode & 0777));
    }
    return ok;
}

UserStore::Contents UserStore::Read() const
{
    Contents c;
    int error = 0;
    auto text = ReadFileLimited(FilePath(), kMaxFileBytes, &error);
    if (!text) {
        if (error == EFBIG) {
            // Far larger than anything this store writes: not ours to keep reading, but kept.
            c.state = FileState::Damaged;
            // No values are parsed in this case, so the file that Write puts in place holds only
            // the new changes.
            c.oversize = true;
            return c;
        }
        // A file that does not exist leaves the state Ok, which lets the first Write create it.
        // Any other error makes Write refuse.
        if (error != ENOENT) {
            c.state = FileState::Unreadable;
            DiagLogf("UserStore: %s cannot be read (%s); its values read as absent",
                     FilePath().c_str(), ReadErrorText(error).c_str());
        }
        return c;
    }
    std::string_view rest(*text);
    // An empty file counts as a store without values and is replaced without a copy.
    if (rest.empty())
        return c;
    if (NextLine(&rest) != kHeader) {
        c.state = FileState::Damaged;
        c.text = std::move(*text);
        return c;
    }
    // A bad line marks the file as damaged but does not end the loop, so the values on the other
    // lines can still be read and are carried into the next rewrite.
    while (!rest.empty()) {
        std::string_view line = NextLine(&rest);
        size_t s1 = line.find(' ');
        // Without this test npos + 1 would wrap to 0 and the search would start over at the front
        // of the line.
        size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
        std::string name;
        Value v;
        // For "2 6e616d65 6162" the blanks are at 1 and 10, giving type 2, name "name" and value
        // "ab". Nothing after the second blank is a valid, empty value.
        if (s2 == std::string_view::npos || s1 != 1 || line[0] < '1' || line[0] > '3'
            || !FromHex(line.substr(s1 + 1, s2 - s1 - 1), &name) || name.empty()
            || !FromHex(line.substr(s2 + 1), &v.bytes)) {
            c.state = FileState::Damaged;
            continue;
        }
        v.type = static_cast<Type>(line[0] - '0');
        // GetDword reads four bytes without looking at the length and relies on this check.
        if (v.type == Type::Dword && v.bytes.size() != 4) {
            c.state = FileState::Damaged;
            continue;
        }
        // If a name occurs twice, the later line wins.
        c.values.insert_or_assign(std::move(name), std::move(v));
    }
    // Moved only after the loop, because rest and line point into this text.
    if (c.state == FileState::Damaged)
        c.text = std::move(*text);
    return c;
}

std::optional<std::string> UserStore::KeepDamagedCopy(const Contents& contents) const
{
    // A fresh name each time: the first damaged copy is usually the one that explains what
    // happened, so a later one must not replace it.
    for (int i = 0; i < kMaxDamagedCopies; ++i) {
        // The names run from ".bad" through ".bad.1" to ".bad.9".
        std::string copy = FilePath() + ".bad";
        if (i > 0)
            copy += "." + std::to_string(i);
        // An oversize file is not read into memory: the copy is a second name for it, which the
        // new file written in its place leaves as it was. Neither way replaces an existing name.
        const bool kept = contents.oversize ? ::link(FilePath().c_str(), copy.c_str()) == 0
                                            : WriteNewFile(copy, contents.text, 0600);
        if (kept) {
            DiagLogf("UserStore: damaged store file kept as %s", copy.c_str());
            return copy;
        }
        // Only a name already taken is worth another try. Both ways of keeping the file are
        // expected to leave their reason in errno.
        if (errno != EEXIST) {
            DiagLogf("UserStore: cannot keep the damaged store file as %s (%s); it stays as it is",
                     copy.c_str(), std::generic_category().message(errno).c_str());
            return std::nullopt;
        }
    }
    DiagLogf("UserStore: %d damaged store files are kept already; the damaged %s is left as it is "
             "and nothing is saved",
             kMaxDamagedCopies, FilePath().c_str());
    return std::nullopt;
}

// A value stored under another type reads as absent, with no conversion.
std::optional<UserStore::Value> UserStore::Get(std::string_view name, Type type) const
{
    std::lock_guard lock(StoreMutex());
    if (!FolderUsable(false))
        return std::nullopt;
    Contents contents = Read();
    const Values& values = contents.values;
    auto it = values.find(name);
    if (it == values.end() || it->second.type != type)
        return std::nullopt;
    return it->second;
}

std::optional<uint32_t> UserStore::GetDword(std::string_view name) const
{
    auto v = Get(name, Type::Dword);
    if (!v)
        return std::nullopt;
    // Unsigned, or a byte from 0x80 up would be sign-extended and set the higher bits of the
    // result.
    const auto* b = reinterpret_cast<const unsigned char*>(v->bytes.data());
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8
        | static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::optional<std::string> UserStore::GetString(std::string_view name) const
{
    auto v = Get(name, Type::String);
    return v ? std::optional<std::string>(std::move(v->bytes)) : std::nullopt;
}

std::optional<std::string> UserStore::GetBinary(std::string_view name) const
{
    auto v = Get(name, Type::Binary);
    return v ? std::optional<std::string>(std::move(v->bytes)) : std::nullopt;
}

// The lowest byte goes first whatever the byte order of the machine: 0x01020304 is stored as 04 03
// 02 01, and GetDword puts it together the same way.
bool UserStore::SetDword(std::string_view name, uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return Set(name, Value{Type::Dword, std::move(bytes)});
}

bool UserStore::SetString(std::string_view name, std::string_view value)
{
    return Set(name, Value{Type::String, std::string(value)});
}

bool UserStore::SetBinary(std::string_view name, std::string_view bytes)
{
    return Set(name, Value{Type::Binary, std::string(bytes)});
}

// Removing a name that is not there still rewrites the file, and succeeds if that write does.
bool UserStore::Remove(std::string_view name)
{
    return Set(name, std::nullopt);
}

// No value means removal.
bool UserStore::Set(std::string_view name, std::optional<Value> value)
{
    Changes changes;
    if (value)
        changes.m_list.emplace_back(std::string(name), std::make_pair(value->type, std::move(value->bytes)));
    else
        changes.m_list.emplace_back(std::string(name), std::nullopt);
    return Write(changes);
}

// Only queues the change; nothing reaches the file before Apply. Changes take effect in the order
// queued, so a Remove after a SetDword of the same name leaves it absent.
UserStore::Changes& UserStore::Changes::SetDword(std::string_view name, uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    m_list.emplace_back(std::string(name), std::make_pair(Type::Dword, std::move(bytes)));
    return *this;
}

UserStore::Changes& UserStore::Changes::SetString(std::string_view name, std::string_view value)
{
    m_list.emplace_back(std::string(name), std::make_pair(Type::String, std::string(value)));
    return *this;
}

UserStore::Changes& UserStore::Changes::SetBinary(std::string_view name, std::string_view bytes)
{
    m_list.emplace_back(std::string(name), std::make_pair(Type::Binary, std::string(bytes)));
    return *this;
}

UserStore::Changes& UserStore::Changes::Remove(std::string_view name)
{
    m_list.emplace_back(std::string(name), std::nullopt);
    return *this;
}

bool UserStore::Apply(const Changes& changes)
{
    return Write(changes);
}

bool UserStore::Write(const Changes& changes)
{
    if (changes.m_list.empty())
        return true;
    // Checked before anything is touched. An empty name would be written as a line that Read takes
    // for damage.
    for (const auto& change : changes.m_list) {
        if (change.first.empty())
            return false;
    }
    const std::string& firstName = changes.m_list.front().first;
    std::lock_guard lock(StoreMutex());
    // Other paths skip this step and are refused, with a log line, by FolderUsable.
    if (!m_folder.empty() && m_folder[0] == '/' && !MakeFolders(m_folder, 0700)) {
        DiagLogf("UserStore: cannot create the folder %s: %s", m_folder.c_str(),
                 std::generic_category().message(errno).c_str());
        return false;
    }
    if (!FolderUsable(true))
        return false;
    // Taken after the folder check, so that the lock file is made only in a folder of our own, and
    // held until the function returns, past the replacement of the file.
    FolderLock folderLock(m_folder);
    if (!folderLock.Held()) {
        DiagLogf("UserStore: %s/.lock cannot be locked: %s; \"%s\" is not saved", m_folder.c_str(),
                 std::generic_category().message(errno).c_str(), firstName.c_str());
        return false;
    }
    Contents contents = Read();
    if (contents.state == FileState::Unreadable) {
        DiagLogf("UserStore: %s is left as it is; \"%s\" is not saved", FilePath().c_str(),
                 firstName.c_str());
        return false;
    }
    std::optional<std::string> copy;
    // The copy must exist before the file is replaced; if none can be made, nothing is written.
    if (contents.state == FileState::Damaged) {
        copy = KeepDamagedCopy(contents);
        if (!copy)
            return false;
    }
    Values& values = contents.values;
    for (const auto& [name, value] : changes.m_list) {
        if (value)
            values.insert_or_assign(name, Value{value->first, value->second});
        else
            values.erase(name);
    }
    std::string text(kHeader);
    text.push_back('\n');
    // The map is sorted by name, so the same values always give the same file text.
    for (const auto& [n, v] : values) {
        text.push_back(static_cast<char>('0' + static_cast<int>(v.type)));
        text.push_back(' ');
        text += ToHex(n);
        text.push_back(' ');
        text += ToHex(v.bytes);
        text.push_back('\n');
    }
    if (!WriteFileAtomically(FilePath(), text, 0600)) {
        DiagLogf("UserStore: cannot write %s: %s", FilePath().c_str(),
                 std::generic_category().message(errno).c_str());
        // The damaged file is still in place, so the copy would only use up a name.
        if (copy)
            ::unlink(copy->c_str());
        return false;
    }
    return true;
}
