#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The per-user store of typed values that stands in for the registry key
// Software\Talvenor\Quorvex\Flags. It lives in $XDG_CONFIG_HOME/Talvenor/Quorvex/ (or
// ~/.config/...) as the file "Flags", mode 0600 in a 0700 folder, rewritten atomically on
// every change. A missing value, a value of another type, or an unreadable file all read as
// absent. Every call reads the file afresh, like the registry, so several objects and
// processes see each other's writes.
class UserStore {
public:
    enum class Type : uint8_t { Dword = 1, String = 2, Binary = 3 };

    // The default location; tests point XDG_CONFIG_HOME elsewhere.
    UserStore();
    explicit UserStore(std::string folder);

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

    // The file is small; a larger one is treated as damaged.
    static constexpr size_t kMaxFileBytes = 1 << 20;

private:
    struct Value {
        Type type;
        std::string bytes;
    };
    using Values = std::map<std::string, Value, std::less<>>;

    std::optional<Value> Get(std::string_view name, Type type) const;
    bool Set(std::string_view name, std::optional<Value> value);
    // Reads the file; `damaged` tells whether a file existed that could not be parsed.
    Values Read(bool* damaged) const;

    std::string m_folder;
};
