#include "update_signing.h"

#include <fstream>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qvdemo {

// DEVELOPMENT ONLY: see the header.
const char kDevelopmentUpdateKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEILHYtOi1pou9F3n4+czombR9XFwAqYO3q7Og/Fsorx/H\n"
    "-----END PRIVATE KEY-----\n";

struct UpdateSigner::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::string Base64(const unsigned char* data, size_t size)
{
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

} // namespace

UpdateSigner::UpdateSigner() = default;
UpdateSigner::~UpdateSigner() = default;

bool UpdateSigner::LoadPem(std::string_view pem, std::string& error)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (pkey == nullptr || EVP_PKEY_id(pkey) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(pkey);
        error = "the update key is not an Ed25519 private key in PEM form";
        return false;
    }
    m_key = std::make_unique<Key>();
    m_key->pkey = pkey;
    return true;
}

bool UpdateSigner::LoadFile(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the update key " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return LoadPem(text.str(), error);
}

std::string UpdateSigner::SignBase64(std::string_view message) const
{
    if (!m_key)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t length = sizeof sig;
    const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
                    EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? Base64(sig, length) : std::string();
}

std::string UpdateSigner::PublicKeyBase64() const
{
    if (!m_key)
        return {};
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(m_key->pkey, raw, &length) != 1)
        return {};
    return Base64(raw, length);
}

} // namespace qvdemo
