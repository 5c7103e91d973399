#pragma once

#include <optional>
#include <string>
#include <string_view>

// Detached Ed25519 signatures (RFC 8032) checked through OpenSSL. Keys and signatures travel
// as standard base64 text of their raw bytes: 32 bytes of public key, 64 bytes of signature.

// Strict base64 (RFC 4648, padding required, surrounding blanks and line ends ignored);
// nothing when the text is not base64.
std::optional<std::string> DecodeBase64(std::string_view text);

// True only when `signatureBase64` is a valid signature of `message` by the key.
bool VerifyEd25519(std::string_view publicKeyBase64, std::string_view message,
                   std::string_view signatureBase64);
