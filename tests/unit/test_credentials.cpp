/*
 * Exercises the encryption of stored login fields, the saving and loading of a login through a
 * UserStore, and the derivation of the machine id. The cipher tests pin exact bytes, lengths and
 * refused inputs; the login tests build on them, putting EncryptField output straight into the
 * store. Inside one login test the steps share a single store and later checks rely on values left
 * by earlier ones, so reordering them changes what they prove.
 */
#include <gtest/gtest.h>

#include "login/credentials.h"
#include "login/machine_id.h"
#include "platform/user_store.h"
#include "test_paths.h"

namespace {

// Takes two digits per byte, so "f404" gives the bytes F4 04; an odd last digit is dropped.
std::string FromHex(const std::string& hex)
{
    std::string out;
    // Adding to i instead of subtracting from size() keeps an empty string from wrapping the
    // unsigned length.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Spelled as GBK bytes, two per character, so the encoding of this source file cannot alter the
// value.
const std::string kAnonymous = "\xC4\xE4\xC3\xFB"; // 匿名

} // namespace

TEST(CredentialCipher, MatchesAes128CbcUnderTheMd5OfThePhrase)
{
    // Reference values from `openssl enc -aes-128-cbc -K md5("Pk9Tzo") -iv 0`.
    EXPECT_EQ(EncryptFieldWithPhrase("abc", "Pk9Tzo"), FromHex("f4044a5dc4ff38c940f0ec057ab4f66b"));
    EXPECT_EQ(EncryptField("abc"), EncryptFieldWithPhrase("abc", "Pk9Tzo"));
    // Sixteen bytes take a whole block of padding: 32 cipher bytes.
    const std::string sixteen = "0123456789abcdef";
    const std::string c = EncryptField(sixteen);
    EXPECT_EQ(c, FromHex("397713beeacfabdd79d7f240cb9ea23d71da8b7667587261ff8dad57ff891b9e"));
    EXPECT_EQ(DecryptField(c), sixteen);
    EXPECT_NE(EncryptFieldWithPhrase("abc", "other1"), EncryptField("abc"));
}

TEST(CredentialCipher, LengthsPaddingAndDamage)
{
    // The lengths sit on both sides of block edges: 15 gives 16 * (0 + 1) = 16 bytes, 16 gives 32,
    // and 255 gives 256.
    for (size_t n : {1u, 15u, 16u, 17u, 39u, 255u}) {
        std::string plain(n, 'x');
        std::string c = EncryptField(plain);
        EXPECT_EQ(c.size(), 16 * (n / 16 + 1)) << n;
        EXPECT_EQ(DecryptField(c), plain) << n;
    }
    EXPECT_EQ(EncryptField(""), "");
    EXPECT_EQ(EncryptField(std::string(256, 'x')), ""); // beyond the stored format
    EXPECT_EQ(DecryptField(""), "");
    const std::string good = EncryptField("abc");
    // 15 and 17 bytes are not whole blocks; 272 is 17 whole blocks, one more than the longest
    // accepted text produces.
    EXPECT_EQ(DecryptField(good.substr(0, 15)), "");
    EXPECT_EQ(DecryptField(good + "x"), "");
    EXPECT_EQ(DecryptField(std::string(272, 'a')), "");
    // A last byte of 0 or 17 after decryption is bad padding.
    for (char last : {'\0', '\x11'}) {
        // A full 16-byte text encrypts to two blocks, the second being padding alone. Keeping just
        // the first makes the chosen last byte land where the padding length is read.
        std::string block(15, 'q');
        block.push_back(last);
        std::string enc = EncryptFieldWithPhrase(block, "Pk9Tzo").substr(0, 16);
        EXPECT_EQ(DecryptField(enc), "") << int(last);
    }
    // A zero byte inside the plain text cuts it there.
    EXPECT_EQ(DecryptField(EncryptField(std::string("ab\0cd", 5))), "ab");
}

class LoginInfoTest : public ::testing::Test {
protected:
    // Declared before store because members are initialised in this order and the store's path is
    // built from it.
    TempDir tmp;
    UserStore store{tmp.path() + "/Talvenor/Quorvex"};
};

TEST_F(LoginInfoTest, RememberedNamedLoginRoundTrips)
{
    LoginCredentials saved;
    saved.m_bLogined = true;
    saved.m_bRemember = true;
    saved.m_strUser = "  alice ";
    saved.m_strRegName = "  alice ";
    saved.m_strPassword = "s3cret";
    ASSERT_EQ(SaveLoginInfo(saved, store), 1);
    // The save trims the caller's own object, not just the stored copy.
    EXPECT_EQ(saved.m_strUser, "alice");
    EXPECT_EQ(store.GetDword("Guest"), 0u);
    EXPECT_EQ(store.GetString("1"), "1");
    // Six password bytes are padded to one block of 16.
    EXPECT_EQ(store.GetBinary("3")->size(), 16u);
    EXPECT_EQ(store.GetBinary("3")->find("s3cret"), std::string::npos);

    LoginCredentials loaded;
    EXPECT_TRUE(LoadLoginInfo(loaded, store));
    EXPECT_TRUE(loaded.m_bRemember);
    EXPECT_FALSE(loaded.m_bGuest);
    EXPECT_EQ(loaded.m_strUser, "alice");
    EXPECT_EQ(loaded.m_strRegName, "alice");
    EXPECT_EQ(loaded.m_strPassword, "s3cret");
}

TEST_F(LoginInfoTest, SaveRules)
{
    LoginCredentials c;
    c.m_strUser = "bob";
    c.m_strRegName = "bob";
    EXPECT_EQ(SaveLoginInfo(c, store), 0); // not logged in: nothing written
    EXPECT_FALSE(store.GetDword("Guest"));

    // Not remembering: "1" = "0", RegName written, "2"/"3" kept as they were.
    store.SetBinary("2", "old2");
    c.m_bLogined = true;
    ASSERT_EQ(SaveLoginInfo(c, store), 1);
    EXPECT_EQ(store.GetString("1"), "0");
    EXPECT_EQ(store.GetString("RegName"), "bob");
    EXPECT_EQ(store.GetBinary("2"), "old2");

    // Anonymous: Guest = 1, "1" = "0", RegName untouched even when remembering.
    LoginCredentials g;
    g.m_bLogined = true;
    g.m_bGuest = true;
    g.m_bRemember = true;
    g.m_strUser = "~001A2B3C4D5E~";
    g.m_strRegName = kAnonymous;
    ASSERT_EQ(SaveLoginInfo(g, store), 1);
    EXPECT_EQ(store.GetDword("Guest"), 1u);
    EXPECT_EQ(store.GetString("1"), "0");
    // "bob" is left from the save above, which shows that the anonymous name did not replace it.
    EXPECT_EQ(store.GetString("RegName"), "bob");
}

TEST_F(LoginInfoTest, LoadRules)
{
    // Guest = 1 restores nothing else, even with "1" = "1".
    store.SetDword("Guest", 1);
    store.SetString("1", "1");
    store.SetBinary("2", EncryptField("alice"));
    store.SetBinary("3", EncryptField("pw"));
    LoginCredentials a;
    LoadLoginInfo(a, store);
    EXPECT_TRUE(a.m_bGuest);
    EXPECT_EQ(a.m_strUser, "");

    // "1" = "0" with RegName abc: the name comes back, the password stays empty.
    store.SetDword("Guest", 0);
    store.SetString("1", "0");
    store.SetString("RegName", "abc");
    LoginCredentials b;
    EXPECT_TRUE(LoadLoginInfo(b, store));
    EXPECT_EQ(b.m_strRegName, "abc");
    // "2" still holds the encrypted "alice", so "abc" can come only from RegName.
    EXPECT_EQ(b.m_strUser, "abc");
    EXPECT_EQ(b.m_strPassword, "");

    // A damaged password stops the load after the name; wrong types read as absent.
    store.SetString("1", "1");
    store.SetBinary("3", std::string(15, 'x'));
    LoginCredentials c;
    EXPECT_FALSE(LoadLoginInfo(c, store));
    // A false result does not mean an untouched object: the name was already filled in when the
    // password failed.
    EXPECT_EQ(c.m_strUser, "alice");
    EXPECT_EQ(c.m_strPassword, "");
    store.SetString("2", "not binary");
    LoginCredentials d;
    EXPECT_FALSE(LoadLoginInfo(d, store));
    // RegName is still "abc" here, yet it does not stand in for an unreadable "2" while "1" is
    // "1".
    EXPECT_EQ(d.m_strUser, "");

    // No store at all: nothing restored.
    UserStore empty(tmp.path() + "/none");
    LoginCredentials e;
    EXPECT_FALSE(LoadLoginInfo(e, empty));
    EXPECT_FALSE(e.m_bGuest);
}

TEST(MachineId, AdapterAddressOrPaddedComputerName)
{
    using Mac = std::array<uint8_t, 6>;
    EXPECT_EQ(MachineIdFrom(Mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "PC1"), "001A2B3C4D5E");
    // An all-zero address counts as none, so the name is filled with zeros to 12 characters, or
    // cut there as in the next case. A missing address gives an empty id instead.
    EXPECT_EQ(MachineIdFrom(Mac{}, "PC1"), "PC1000000000");
    EXPECT_EQ(MachineIdFrom(Mac{}, "a-very-long-hostname"), "a-very-long-");
    EXPECT_EQ(MachineIdFrom(std::nullopt, "PC1"), "");
    // The value depends on the machine running the test, so the length is all that can be pinned.
    EXPECT_EQ(GetMachineId().size(), 12u);
}
