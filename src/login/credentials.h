#pragma once

#include <string>
#include <string_view>

class UserStore;

// The stored credentials of the last successful login, kept in the per-user store:
//   "Guest"   number  1 when the last login was anonymous
//   "1"       string  "1" when "2" and "3" hold a remembered user name and password
//   "2", "3"  binary  user name and password, encrypted by EncryptField
//   "RegName" string  the user name as typed, when not remembering
// Texts are GBK byte strings.

// AES-128-CBC with a zero IV and PKCS#7 padding; the key is the MD5 digest of the build's key
// phrase. An empty input gives an empty result; plain texts are at most 255 bytes (the
// cipher buffers of the stored format are 256 bytes), longer ones give an empty result.
std::string EncryptField(std::string_view plain);
// The plain text cut at its first zero byte, or empty when the length is not a positive
// multiple of 16, is above 256 bytes, or the padding is bad.
std::string DecryptField(std::string_view cipher);

// With an explicit key phrase, for tests of the cipher itself.
std::string EncryptFieldWithPhrase(std::string_view plain, std::string_view phrase);
std::string DecryptFieldWithPhrase(std::string_view cipher, std::string_view phrase);

// The login dialog's members that the stored credentials read and write.
struct LoginCredentials {
    std::string m_strUser;     // the user name of the login ("~id~" when anonymous)
    std::string m_strRegName;  // the text of the user-name box
    std::string m_strPassword; // the text of the password box
    bool m_bRemember = false;  // "记住密码"
    bool m_bGuest = false;     // anonymous login
    bool m_bLogined = false;   // logged in to the quote server
};

// Writes the credentials of a successful login; 1 when it wrote, 0 when not logged in or the
// store could not be written.
int SaveLoginInfo(LoginCredentials& c, UserStore& store);
// Restores what the store holds into `c`. Stops quietly at the first missing or damaged
// value, keeping what it already restored; returns true when it went through to the end.
bool LoadLoginInfo(LoginCredentials& c, const UserStore& store);

// Trims ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string TrimWhite(std::string_view s);
