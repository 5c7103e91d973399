#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qvdemo {

// The service's accounts and the credentials it hands out: RePass values (issued by the
// RePass page for a password, spent by one quote-server login) and session tokens (issued
// by an accepted login, checked by the validation page). Names and passwords are GBK byte
// strings, as they travel on the wire. Passwords are kept only as salted digests.
class AccountBook {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxOutstandingRePass = 100000;
    static constexpr std::chrono::seconds kRePassLifetime{300};

    AccountBook();

    // Lines "user:password" (UTF-8; blank lines and lines starting with # are skipped; the
    // password is everything after the first colon). Bad lines are reported in `error` and
    // make the load fail.
    bool LoadFile(const std::string& path, std::string& error);
    void Add(const std::string& userGbk, const std::string& passwordGbk);
    bool HasUser(const std::string& userGbk) const;
    size_t UserCount() const { return m_users.size(); }

    // Anonymous names: "~" + twelve characters of machine id + "~".
    static bool IsGuestName(const std::string& user);

    // The value the RePass page shows for a password: empty when no account has that
    // password or the password has been refused.
    std::string IssueRePass(const std::string& passwordGbk);

    enum class LoginCheck { Ok, UnknownUser, BadRePass, BadPassword };
    // Checks a named login; a RePass value is spent by the check whatever its result.
    LoginCheck CheckLogin(const std::string& userGbk, const std::string& rePass);

    // Session tokens: 32 characters.
    std::string NewToken(const std::string& userGbk);
    bool TokenValid(const std::string& userGbk, const std::string& token) const;
    void DropToken(const std::string& token);
    // The session tokens issued so far, valid or not any more (the latest 64), as
    // (token, user GBK) pairs.
    std::vector<std::pair<std::string, std::string>> IssuedTokens() const { return m_issued; }

    void RefusePassword(const std::string& passwordGbk, bool refuse);

private:
    std::string Digest(const std::string& password) const;
    void PurgeExpired(Clock::time_point now);

    struct Issued {
        std::string digest;
        Clock::time_point expires;
    };

    std::string m_salt;
    std::map<std::string, std::string> m_users; // name -> password digest
    std::map<std::string, Issued> m_rePass;      // value -> digest of the password it was issued for
    std::map<std::string, std::string> m_tokens; // token -> user
    std::vector<std::pair<std::string, std::string>> m_issued;
    std::set<std::string> m_refused;             // digests of refused passwords
};

// Random lower-case hexadecimal text of `chars` characters from the system's generator.
std::string RandomHex(size_t chars);

} // namespace qvdemo
