/*
 * Keeps accounts as salted password digests and issues the short-lived values and tokens that
 * logins depend on. IssueRePass ties a random value to a password's digest; CheckLogin later takes
 * that value with a user name, uses it up and compares the digests. NewToken records a token for a
 * user until DropToken removes it. The digests share one salt, made in the constructor, so equal
 * passwords give equal digests and the maps can be compared directly.
 */
#include "accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include "platform/file_io.h"
#include "platform/gbk.h"

namespace qvdemo {

// Each character carries 4 random bits, so 32 characters hold 128 bits and 24 hold 96.
std::string RandomHex(size_t chars)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(chars);
    auto* gen = QRandomGenerator::system();
    for (size_t i = 0; i < chars; ++i)
        out += hex[gen->bounded(16)];
    return out;
}

AccountBook::AccountBook() : m_salt(RandomHex(32)) {}

// Hashes the salt, then the password, and returns the 32 raw bytes rather than hex text. Zero
// bytes can occur, so the result is built with an explicit length.
std::string AccountBook::Digest(const std::string& password) const
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayView(m_salt.data(), static_cast<qsizetype>(m_salt.size())));
    h.addData(QByteArrayView(password.data(), static_cast<qsizetype>(password.size())));
    QByteArray r = h.result();
    return std::string(r.constData(), static_cast<size_t>(r.size()));
}

// Accounts from lines before a bad one stay added when the load fails, and a repeated user name
// keeps the password of its last line.
bool AccountBook::LoadFile(const std::string& path, std::string& error)
{
    auto text = ReadFileLimited(path, 16u << 20);
    if (!text) {
        error = "cannot read accounts file " + path;
        return false;
    }
    size_t pos = 0;
    int lineNo = 0;
    int added = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos)
            end = text->size();
        std::string line = text->substr(pos, end - pos);
        // Without a final newline, end equals the text size, so pos lands one past it and the loop
        // stops.
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos) {
            error = "accounts file " + path + " line " + std::to_string(lineNo) + ": expected user:password";
            return false;
        }
        std::string user = Utf8ToGbk(line.substr(0, colon));
        // The limit counts bytes after conversion: 19 two-byte characters make 38 and pass, 20
        // make 40 and fail.
        if (user.size() > 39) {
            error = "accounts file " + path + " line " + std::to_string(lineNo) + ": user name longer than 39 bytes";
            return false;
        }
        Add(user, Utf8ToGbk(line.substr(colon + 1)));
        ++added;
    }
    if (added == 0) {
        error = "accounts file " + path + " holds no account";
        return false;
    }
    return true;
}

void AccountBook::Add(const std::string& userGbk, const std::string& passwordGbk)
{
    m_users[userGbk] = Digest(passwordGbk);
}

bool AccountBook::HasUser(const std::string& userGbk) const
{
    return m_users.count(userGbk) != 0;
}

bool AccountBook::IsGuestName(const std::string& user)
{
    if (user.size() != 14 || user.front() != '~' || user.back() != '~')
        return false;
    // Checks indexes 1 to 12, between the two tildes: printable ASCII without space, tilde or
    // backslash.
    for (size_t i = 1; i + 1 < user.size(); ++i) {
        auto c = static_cast<unsigned char>(user[i]);
        if (c <= ' ' || c >= 127 || c == '~' || c == '\\')
            return false;
    }
    return true;
}

void AccountBook::PurgeExpired(Clock::time_point now)
{
    for (auto it = m_rePass.begin(); it != m_rePass.end();) {
        // A value expiring exactly now counts as expired, as it does in CheckLogin.
        if (it->second.expires <= now)
            it = m_rePass.erase(it);
        else
            ++it;
    }
}

std::string AccountBook::IssueRePass(const std::string& passwordGbk)
{
    if (passwordGbk.empty())
        return {};
    std::string digest = Digest(passwordGbk);
    if (m_refused.count(digest))
        return {};
    bool known = false;
    // No user name is given here, so the password is matched against every account; CheckLogin
    // later ties the value to one user.
    for (auto& [user, d] : m_users) {
        if (d == digest) {
            known = true;
            break;
        }
    }
    if (!known)
        return {};
    auto now = Clock::now();
    if (m_rePass.size() >= kMaxOutstandingRePass) {
        PurgeExpired(now);
        // Still full: someone is fetching values without logging in; the oldest go.
        while (m_rePass.size() >= kMaxOutstandingRePass)
            m_rePass.erase(m_rePass.begin());
    }
    std::string value = RandomHex(24);
    m_rePass[value] = Issued{digest, now + kRePassLifetime};
    return value;
}

AccountBook::LoginCheck AccountBook::CheckLogin(const std::string& userGbk, const std::string& rePass)
{
    auto issued = m_rePass.find(rePass);
    bool validRePass = issued != m_rePass.end() && issued->second.expires > Clock::now();
    // The digest is copied before the erase below destroys the entry. Erasing ahead of every
    // return is what makes the value single-use.
    std::string digest = validRePass ? issued->second.digest : std::string();
    if (issued != m_rePass.end())
        m_rePass.erase(issued);

    auto user = m_users.find(userGbk);
    if (user == m_users.end())
        return LoginCheck::UnknownUser;
    if (!validRePass)
        return LoginCheck::BadRePass;
    // The refusal is checked again because the password may have been refused after the value was
    // issued.
    if (digest != user->second || m_refused.count(digest))
        return LoginCheck::BadPassword;
    return LoginCheck::Ok;
}

std::string AccountBook::NewToken(const std::string& userGbk)
{
    std::string token = RandomHex(32);
    m_tokens[token] = userGbk;
    // Only this listing is capped at 64; m_tokens, which decides validity, is separate, and
    // DropToken leaves the listing alone.
    if (m_issued.size() == 64)
        m_issued.erase(m_issued.begin());
    m_issued.emplace_back(token, userGbk);
    return token;
}

bool AccountBook::TokenValid(const std::string& userGbk, const std::string& token) const
{
    auto it = m_tokens.find(token);
    return it != m_tokens.end() && it->second == userGbk;
}

void AccountBook::DropToken(const std::string& token)
{
    m_tokens.erase(token);
}

void AccountBook::RefusePassword(const std::string& passwordGbk, bool refuse)
{
    if (refuse)
        m_refused.insert(Digest(passwordGbk));
    else
        m_refused.erase(Digest(passwordGbk));
}

} // namespace qvdemo
