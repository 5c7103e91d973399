// The per-user store file and the stored credentials in it: local files a user may find
// corrupted. Any file reads without harm; a value written over it reads back, every value that
// parsed before is still there, and a damaged file is kept aside byte for byte before it is
// replaced. Any stored cipher text decrypts to at most 255 bytes without a NUL, and a plain
// text encrypts and decrypts back.

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "login/credentials.h"
#include "platform/file_io.h"
#include "platform/user_store.h"

namespace {

const std::vector<std::string> kNames = {"Guest", "1", "2", "3", "RegName", "ExitNotify", "ExitFlag",
                                         "WangTongUser", "UseProxy"};

struct Seen {
    std::optional<uint32_t> dword;
    std::optional<std::string> string, binary;
    bool operator==(const Seen&) const = default;
};

Seen Look(const UserStore& store, const std::string& name)
{
    return {store.GetDword(name), store.GetString(name), store.GetBinary(name)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = FuzzFolder() + "/store";
    ClearFolder(FuzzFolder());
    ::mkdir(folder.c_str(), 0700);
    UserStore store(folder);

    FuzzedDataProvider in(data, size);
    const bool write = in.ConsumeBool();
    const std::string name = in.ConsumeRandomLengthString(12);
    const std::string value = in.ConsumeRandomLengthString(64);
    const std::string file = in.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(WriteNewFile(store.FilePath(), file, 0600));

    std::vector<std::string> names = kNames;
    names.push_back(name);
    std::vector<Seen> before;
    for (const std::string& n : names)
        before.push_back(Look(store, n));

    LoginCredentials credentials;
    LoadLoginInfo(credentials, store);
    FUZZ_CHECK(credentials.m_strPassword.size() <= 255);
    FUZZ_CHECK(credentials.m_strPassword.find('\0') == std::string::npos);
    if (const auto cipher = store.GetBinary("3")) {
        const std::string plain = DecryptField(*cipher);
        FUZZ_CHECK(plain.size() <= 255 && plain.find('\0') == std::string::npos);
    }
    const std::string plain = value.substr(0, value.find('\0'));
    FUZZ_CHECK(DecryptField(EncryptField(plain)) == plain);

    if (!write || name.empty())
        return 0;
    if (!store.SetString(name, value))
        return 0;
    FUZZ_CHECK(store.GetString(name) == value);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name)
            FUZZ_CHECK(Look(store, names[i]) == before[i]);
    }
    // A file that did not read back as exactly what was written before is kept aside.
    const auto kept = ReadFileLimited(store.FilePath() + ".bad", UserStore::kMaxFileBytes);
    if (kept)
        FUZZ_CHECK(*kept == file);
    return 0;
}
