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

// MD5 and SHA-256 (each when asked for) of a stream of bytes, computed on a thread of their own
// so that hashing a download overlaps its transfer. Update copies the bytes and returns at
// once unless several megabytes already wait to be hashed.
class BackgroundDigests {
public:
    BackgroundDigests(bool md5, bool sha256);
    ~BackgroundDigests();
    BackgroundDigests(const BackgroundDigests&) = delete;
    BackgroundDigests& operator=(const BackgroundDigests&) = delete;

    void Update(const char* data, size_t size);
    // Forgets everything so far (the stream starts over).
    void Reset();
    // Waits for the hashing to end; hex texts, empty for a digest not asked for. The object
    // starts over afterwards.
    std::string FinishMd5AndSha256(std::string* sha256);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The digest of a whole file, read block by block. A file that cannot be opened gives the
// digest of no data. A stop request (polled between blocks) gives an empty text.
std::string FileDigestHex(Digest::Kind kind, const std::string& path,
                          const std::function<bool()>& stopRequested = {});

// Compares two hexadecimal texts without regard to letter case.
bool HexEqualNoCase(std::string_view a, std::string_view b);
