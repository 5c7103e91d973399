#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qvdemo {

// DEVELOPMENT ONLY. The private half of the key whose public half is the client build's
// default QUORVEX_UPDATE_PUBLIC_KEY. It is published here so that the development service can
// sign its update lists for development and test clients; it must never sign a real release.
// A real publisher signs with its own key (--update-key) and builds its clients with the
// matching public key.
extern const char kDevelopmentUpdateKeyPem[];

// Signs update lists with an Ed25519 key (detached signature, base64 of 64 bytes).
class UpdateSigner {
public:
    UpdateSigner();
    ~UpdateSigner();

    // A PEM private key (PKCS#8); false with a message when it is not an Ed25519 key.
    bool LoadPem(std::string_view pem, std::string& error);
    bool LoadFile(const std::string& path, std::string& error);

    // Empty when no key is loaded.
    std::string SignBase64(std::string_view message) const;
    std::string PublicKeyBase64() const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

} // namespace qvdemo
