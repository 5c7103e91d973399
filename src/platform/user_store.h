#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The per-user store of typed values that stands in for the registry key
// Software\Talvenor\Quorvex\Flags. It lives in $XDG_CONFIG_HOME/Talvenor/Quorvex/ (or
// ~/.config/...) as the file "Flags", mode 0600 in a 0700 folder, rewritten atomically on
// every change. A missing value, a value of another type, or an unreadable file all read as
// absent. Every call reads the file afresh, like the registry, so several objects and
// processes see each other's writes.
//
// The file holds saved credentials, so nothing is ever dropped to make a write succeed: a file
// that cannot be read just now is left alone and writes fail; a file that was read but does
// not parse is copied aside (Flags.bad, Flags.bad.1, ...) before it is replaced; a folder that
// is not ours alone is neither read nor written.
class UserStore {
public:
    enum class Type : uint8_t { Dword = 1, String = 2, Binary = 3 };

    // The default location; tests point XDG_CONFIG_HOME elsewhere.
    UserStore();
    explicit UserStore(std::string folder);

    // $XDG_CONFIG_HOME, else $HOME/.config, else the account's home from the password database;
    // empty when none of these is an absolute path.
    static std::string DefaultFolder();
    const std::string& Folder() const { return m_folder; }
    std::string FilePath() const;

    std::optional<uint32_t> GetDword(std::string_view name) const;
    std::optional<std::string> GetString(std::string_view name) const;
    std::optional<std::string> GetBinary(std::string_view name) const;

    bool SetDword(std::string_view name, uint32_t value);
    bool SetString(std::string_view name, std::string_view value);
    bool SetBinary(std::string_view name, std::string_view bytes);
    bool Remove(std::string_view name);

    // Several changes made by one replacement of the file: another reader, another process or
    // a kill in the middle sees all of them or none.
    class Changes {
    public:
        Changes& SetDword(std::string_view name, uint32_t value);
        Changes& SetString(std::string_view name, std::string_view value);
        Changes& SetBinary(std::string_view name, std::string_view bytes);
        Changes& Remove(std::string_view name);

    private:
        friend class UserStore;
        std::vector<std::pair<std::string, std::optional<std::pair<Type, std::string>>>> m_list;
    };
    // False (and nothing written) when a name is empty or the file cannot be written.
    bool Apply(const Changes& changes);

    // Whether the folder exists and may be used; for a write it is first made ours alone.
    // Other files of the store (the watchlist) live under the same rule.
    bool FolderUsable(bool forWriting) const;

    // The file is small; a larger one is not read (nor replaced).
    static constexpr size_t kMaxFileBytes = 1 << 20;
    // Damaged files kept aside; once all are taken a damaged file is no longer replaced.
    static constexpr int kMaxDamagedCopies = 10;

private:
    struct Value {
        Type type;
        std::string bytes;
    };
    using Values = std::map<std::string, Value, std::less<>>;

    enum class FileState : uint8_t {
        Ok,         // read and parsed, or there is no file
        Damaged,    // read in full, but not all of it parsed
        Unreadable, // there may be values, but they cannot be read now: never replace the file
    };
    struct Contents {
        FileState state = FileState::Ok;
        Values values; // what parsed
        std::string text; // the file as read, kept when it is damaged
        bool oversize = false; // damaged by its size alone: not read, its copy is a second link
    };

    std::optional<Value> Get(std::string_view name, Type type) const;
    bool Set(std::string_view name, std::optional<Value> value);
    bool Write(const Changes& changes);
    Contents Read() const;
    // Writes the damaged file's text under the first free name Flags.bad, Flags.bad.1, ...;
    // the name used, or nothing when none could be.
    std::optional<std::string> KeepDamagedCopy(const Contents& contents) const;

    std::string m_folder;
};
