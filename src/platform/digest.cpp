#include "platform/digest.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

struct Digest::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

namespace {

const EVP_MD* Algorithm(Digest::Kind kind)
{
    return kind == Digest::Kind::Md5 ? EVP_md5() : EVP_sha256();
}

} // namespace

Digest::Digest(Kind kind) : m_impl(std::make_unique<Impl>()), m_kind(kind)
{
    m_impl->ctx = EVP_MD_CTX_new();
    if (m_impl->ctx != nullptr)
        EVP_DigestInit_ex(m_impl->ctx, Algorithm(kind), nullptr);
}

Digest::~Digest()
{
    if (m_impl && m_impl->ctx != nullptr)
        EVP_MD_CTX_free(m_impl->ctx);
}

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept
{
    if (this != &other) {
        if (m_impl && m_impl->ctx != nullptr)
            EVP_MD_CTX_free(m_impl->ctx);
        m_impl = std::move(other.m_impl);
        m_kind = other.m_kind;
    }
    return *this;
}

void Digest::Update(const void* data, size_t size)
{
    if (m_impl->ctx != nullptr && size > 0)
        EVP_DigestUpdate(m_impl->ctx, data, size);
}

std::string Digest::FinalHex()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_impl->ctx == nullptr || EVP_DigestFinal_ex(m_impl->ctx, md, &length) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 0xF]);
    }
    EVP_DigestInit_ex(m_impl->ctx, Algorithm(m_kind), nullptr);
    return hex;
}

std::string DigestHex(Digest::Kind kind, std::string_view bytes)
{
    Digest d(kind);
    d.Update(bytes.data(), bytes.size());
    return d.FinalHex();
}

std::string FileDigestHex(Digest::Kind kind, const std::string& path,
                          const std::function<bool()>& stopRequested)
{
    Digest d(kind);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::vector<char> block(64 * 1024);
        for (;;) {
            if (stopRequested && stopRequested()) {
                ::close(fd);
                return {};
            }
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            d.Update(block.data(), static_cast<size_t>(n));
        }
        ::close(fd);
    }
    return d.FinalHex();
}

bool HexEqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}
