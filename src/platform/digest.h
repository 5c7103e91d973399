#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Message digests through OpenSSL's EVP interface, written as lower-case hexadecimal text
// ("%02x" per byte).
class Digest {
public:
    enum class Kind { Md5, Sha256 };

    explicit Digest(Kind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void Update(const void* data, size_t size);
    // The digest of everything so far, as hex; the object starts over afterwards.
    std::string FinalHex();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    Kind m_kind;
};

std::string DigestHex(Digest::Kind kind, std::string_view bytes);

// The digest of a whole file, read block by block. A file that cannot be opened gives the
// digest of no data. A stop request (polled between blocks) gives an empty text.
std::string FileDigestHex(Digest::Kind kind, const std::string& path,
                          const std::function<bool()>& stopRequested = {});

// Compares two hexadecimal texts without regard to letter case.
bool HexEqualNoCase(std::string_view a, std::string_view b);
