/*
 * Decodes strict base64 and uses it to check detached Ed25519 signatures. VerifyEd25519 decodes
 * key and signature, insists on their exact lengths, wraps the raw key for OpenSSL and verifies
 * the message in one call. Each failure on the way gives the same false, so a caller cannot tell
 * malformed text from a signature that does not match.
 */
#include "platform/signature.h"

#include <memory>

#include <openssl/evp.h>

namespace {

// Gives the 6-bit value of a character, or -1 outside the alphabet. '=' is also -1, since
// DecodeBase64 handles valid padding itself.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::optional<std::string> DecodeBase64(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // Blank text is refused, so a successful result holds at least one byte.
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<size_t>(k)];
            // Padding counts only in the last two places of the last group. Elsewhere '=' reaches
            // Base64Value and fails, and "TQ=A" fails because data follows padding.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return std::nullopt; // data after padding
            v[k] = Base64Value(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        // Four 6-bit values make three bytes, less one for each '='. "TWE=" gives 19, 22, 4, 0, so
        // the triple is 0x4D6100 and the output is 0x4D 0x61, "Ma".
        const unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        if (pad < 2)
            out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (pad < 1)
            out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

bool VerifyEd25519(std::string_view publicKeyBase64, std::string_view message,
                   std::string_view signatureBase64)
{
    const auto key = DecodeBase64(publicKeyBase64);
    const auto signature = DecodeBase64(signatureBase64);
    if (!key || key->size() != 32 || !signature || signature->size() != 64)
        return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key->data()), key->size()),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes internally, so OpenSSL requires a null digest here and takes the message in a
    // single call, not in pieces.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means valid. Errors may be negative, which would pass as true without the comparison.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                            signature->size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}
