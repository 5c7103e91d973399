/*
 * Encrypts the remembered user name and password for the per-user store and reads them back later.
 * SaveLoginInfo gathers its values in one change set and applies it once; LoadLoginInfo walks the
 * same keys in order and fills the caller's struct as it goes. Both directions of the cipher run
 * through Crypt, which derives the key from the phrase on each call, while its callers add and
 * check the padding. A failed cipher step comes back as an empty string, which LoadLoginInfo takes
 * as damage.
 */
#include "login/credentials.h"

#include <cstring>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "build_config.h"
#include "platform/user_store.h"

namespace {

constexpr size_t kBufferBytes = 256;
// Values are read through a buffer of this size; a longer value counts as damaged.
constexpr size_t kReadLimit = 1024;

// The limit itself is excluded: 1023 bytes pass, 1024 do not. A missing value stays missing.
std::optional<std::string> Limited(std::optional<std::string> v)
{
    if (v && v->size() >= kReadLimit)
        return std::nullopt;
    return v;
}

// The digest has exactly the 16 bytes an AES-128 key needs; `key` must have room for them.
bool KeyFromPhrase(std::string_view phrase, unsigned char key[16])
{
    unsigned int len = 0;
    return EVP_Digest(phrase.data(), phrase.size(), key, &len, EVP_md5(), nullptr) == 1
        && len == 16;
}

// Lets the early returns in Crypt release the context.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One pass of AES-128-CBC without OpenSSL's own padding: the padding is checked by hand so
// that a bad pad gives the same empty result however OpenSSL would report it.
std::string Crypt(std::string_view in, std::string_view phrase, bool encrypt)
{
    unsigned char key[16];
    unsigned char iv[16] = {};
    if (!KeyFromPhrase(phrase, key))
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return {};
    // Leaves a block of room beyond the input; the resize below cuts the result to the bytes
    // really written. With padding off, an input that is not whole 16-byte blocks fails in the
    // final call.
    std::string out(in.size() + 16, '\0');
    int n1 = 0;
    int n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2)
            != 1)
        return {};
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string CutAtNul(std::string s)
{
    size_t z = s.find('\0');
    if (z != std::string::npos)
        s.resize(z);
    return s;
}

} // namespace

std::string EncryptFieldWithPhrase(std::string_view plain, std::string_view phrase)
{
    if (plain.empty() || plain.size() >= kBufferBytes)
        return {};
    std::string padded(plain);
    // The pad is 1 to 16 bytes, never 0: a 3-byte text gets 13 bytes of value 13, a 16-byte text a
    // whole extra block. The longest text, 255 bytes, grows to 256, the most that decryption
    // accepts.
    size_t pad = 16 - plain.size() % 16;
    padded.append(pad, static_cast<char>(pad));
    return Crypt(padded, phrase, true);
}

std::string DecryptFieldWithPhrase(std::string_view cipher, std::string_view phrase)
{
    if (cipher.empty() || cipher.size() % 16 != 0 || cipher.size() > kBufferBytes)
        return {};
    std::string plain = Crypt(cipher, phrase, false);
    // Also catches a failed Crypt, whose empty result must not reach back() below.
    if (plain.size() != cipher.size())
        return {};
    unsigned char p = static_cast<unsigned char>(plain.back());
    if (p == 0 || p > 16)
        return {};
    // The pad length is at most 16 and the text at least 16 bytes long, so the start index cannot
    // wrap.
    for (size_t i = plain.size() - p; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != p)
            return {};
    plain.resize(plain.size() - p);
    return CutAtNul(std::move(plain));
}

std::string EncryptField(std::string_view plain)
{
    return EncryptFieldWithPhrase(plain, QUORVEX_CREDENTIAL_KEY_PHRASE);
}

std::string DecryptField(std::string_view cipher)
{
    return DecryptFieldWithPhrase(cipher, QUORVEX_CREDENTIAL_KEY_PHRASE);
}

std::string TrimWhite(std::string_view s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsWhite(s[b]))
        ++b;
    while (e > b && IsWhite(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// Changes `c` as well: when the login is remembered, the user name is trimmed in place, and the
// login logic takes that trimmed name over.
int SaveLoginInfo(LoginCredentials& c, UserStore& store)
{
    if (!c.m_bLogined)
        return 0;
    // One replacement of the store: a kill in the middle must not pair a new user name with
    // the old password.
    UserStore::Changes changes;
    changes.SetDword("Guest", c.m_bGuest ? 1 : 0);
    if (!c.m_bRemember || c.m_bGuest) {
        changes.SetString("1", "0");
        if (!c.m_strRegName.empty() && !c.m_bGuest && c.m_strRegName != "\xC4\xE4\xC3\xFB")
            changes.SetString("RegName", c.m_strRegName);
    } else {
        c.m_strUser = TrimWhite(c.m_strUser);
        changes.SetString("1", "1");
        changes.SetBinary("2", EncryptField(c.m_strUser));
        changes.SetBinary("3", EncryptField(c.m_strPassword));
    }
    return store.Apply(changes) ? 1 : 0;
}

bool LoadLoginInfo(LoginCredentials& c, const UserStore& store)
{
    // A stored guest login ends the load here, with the other members left as the caller set them.
    c.m_bGuest = store.GetDword("Guest").value_or(0) != 0;
    if (c.m_bGuest)
        return true;
    auto remember = Limited(store.GetString("1"));
    if (!remember)
        return false;
    // The decimal value of the text; anything that is not a number counts as 0.
    std::string flag = CutAtNul(*remember);
    long value = 0;
    // "12x" gives 12, "x" and an empty text give 0. Stopping above 1000000 keeps the value below
    // about ten million, so a long row of digits cannot overflow.
    for (char ch : flag) {
        if (ch < '0' || ch > '9')
            break;
        value = value * 10 + (ch - '0');
        if (value > 1000000)
            break;
    }
    c.m_bRemember = value != 0;
    if (c.m_bRemember) {
        auto user = Limited(store.GetBinary("2"));
        if (!user)
            return false;
        std::string name = DecryptField(*user);
        // Decryption reports failure as an empty text, so an empty name counts as damaged.
        // m_bRemember is already set by then.
        if (name.empty())
            return false;
        // Set before the password is read, so a damaged password still leaves the name filled in.
        c.m_strUser = name;
        c.m_strRegName = name;
        auto pass = Limited(store.GetBinary("3"));
        if (!pass)
            return false;
        std::string password = DecryptField(*pass);
        if (password.empty())
            return false;
        c.m_strPassword = password;
        return true;
    }
    // Without a remembered login only the name is restored, and a missing one is no error.
    if (auto reg = Limited(store.GetString("RegName"))) {
        c.m_strUser = CutAtNul(*reg);
        c.m_strRegName = c.m_strUser;
    }
    return true;
}
