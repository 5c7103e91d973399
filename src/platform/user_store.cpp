#include "platform/user_store.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diag_log.h"
#include "platform/file_io.h"

// File layout: the line "QVSTORE 1", then one line per value: type digit, space, name in hex,
// space, value bytes in hex. Hex keeps any name or binary value on one line.

namespace {

constexpr std::string_view kHeader = "QVSTORE 1\n";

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
    explicit FolderLock(const std::string& folder)
        : m_fd(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~FolderLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

} // namespace

UserStore::UserStore() : UserStore(DefaultFolder()) {}

UserStore::UserStore(std::string folder) : m_folder(std::move(folder)) {}

std::string UserStore::DefaultFolder()
{
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
        base = std::string(h) + "/.config";
    else
        base = "/tmp";
    return base + "/Talvenor/Quorvex";
}

std::string UserStore::FilePath() const
{
    return m_folder + "/Flags";
}

UserStore::Values UserStore::Read(bool* damaged) const
{
    Values values;
    *damaged = false;
    auto text = ReadFileLimited(FilePath(), kMaxFileBytes);
    if (!text) {
        struct stat st {};
        *damaged = ::stat(FilePath().c_str(), &st) == 0;
        return values;
    }
    std::string_view rest(*text);
    if (rest.substr(0, kHeader.size()) != kHeader) {
        *damaged = !rest.empty();
        return values;
    }
    rest.remove_prefix(kHeader.size());
    while (!rest.empty()) {
        size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        size_t s1 = line.find(' ');
        size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
        std::string name;
        Value v;
        if (s2 == std::string_view::npos || s1 != 1 || line[0] < '1' || line[0] > '3'
            || !FromHex(line.substr(s1 + 1, s2 - s1 - 1), &name) || name.empty()
            || !FromHex(line.substr(s2 + 1), &v.bytes)) {
            *damaged = true;
            continue;
        }
        v.type = static_cast<Type>(line[0] - '0');
        if (v.type == Type::Dword && v.bytes.size() != 4) {
            *damaged = true;
            continue;
        }
        values.insert_or_assign(std::move(name), std::move(v));
    }
    return values;
}

std::optional<UserStore::Value> UserStore::Get(std::string_view name, Type type) const
{
    std::lock_guard lock(StoreMutex());
    bool damaged = false;
    Values values = Read(&damaged);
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

bool UserStore::Remove(std::string_view name)
{
    return Set(name, std::nullopt);
}

bool UserStore::Set(std::string_view name, std::optional<Value> value)
{
    if (name.empty())
        return false;
    std::lock_guard lock(StoreMutex());
    if (!MakeFolders(m_folder, 0700))
        return false;
    ::chmod(m_folder.c_str(), 0700);
    FolderLock folderLock(m_folder);
    bool damaged = false;
    Values values = Read(&damaged);
    if (damaged) {
        // Keep what could not be read for whoever wants to look at it; it is never parsed again.
        DiagLog("UserStore: damaged store file kept as Flags.bad");
        ::rename(FilePath().c_str(), (FilePath() + ".bad").c_str());
    }
    if (value)
        values.insert_or_assign(std::string(name), std::move(*value));
    else
        values.erase(std::string(name));
    std::string text(kHeader);
    for (const auto& [n, v] : values) {
        text.push_back(static_cast<char>('0' + static_cast<int>(v.type)));
        text.push_back(' ');
        text += ToHex(n);
        text.push_back(' ');
        text += ToHex(v.bytes);
        text.push_back('\n');
    }
    return WriteFileAtomically(FilePath(), text, 0600);
}
