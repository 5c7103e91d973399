/*
 * Turns bytes into MD5 or SHA-256 hex text, either on the caller's thread or on a worker fed
 * through a bounded queue. Digest wraps one OpenSSL context that FinalHex re-arms, so one object
 * can serve several streams in turn. BackgroundDigests keeps up to two Digest objects that only
 * its worker touches after construction: Update, Reset and FinishMd5AndSha256 post blocks in call
 * order, and the last one sleeps until the worker publishes the texts. Queue, spare buffers and
 * results are shared under one mutex and one condition variable.
 */
#include "platform/digest.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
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
    // A failed allocation is kept as null: Update then does nothing and FinalHex returns an empty
    // text.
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
// Written out because Impl has no destructor: a defaulted move would drop the old EVP_MD_CTX
// without freeing it.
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
        // High four bits first: the byte 0xA7 gives 'a', then '7'.
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 0xF]);
    }
    // A finalised context takes no more data until it is initialised again.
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
            // Asked before each read, the first included, so a stop that is already requested
            // gives an empty text without reading anything.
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

struct BackgroundDigests::Impl {
    // A block to hash; an empty one with `reset` starts over, one with `finish` ends a round.
    struct Block {
        std::vector<char> bytes;
        bool reset = false;
        bool finish = false;
    };
    static constexpr size_t kMaxQueued = 64; // blocks of up to the transfer's buffer size

    bool wantMd5;
    bool wantSha;
    std::optional<Digest> md5;
    std::optional<Digest> sha;
    std::mutex lock;
    // Shared by three kinds of waiter: a producer waiting for room, the worker waiting for blocks
    // and FinishMd5AndSha256 waiting for its result. That is why notify_all is used; notify_one
    // could wake one that cannot go on.
    std::condition_variable changed;
    std::deque<Block> queue;
    std::vector<std::vector<char>> spare;
    bool finished = false;
    bool quit = false;
    std::string md5Hex;
    std::string shaHex;
    std::thread worker;

    Impl(bool m, bool s) : wantMd5(m), wantSha(s)
    {
        if (wantMd5)
            md5.emplace(Digest::Kind::Md5);
        if (wantSha)
            sha.emplace(Digest::Kind::Sha256);
        // Started last, since Work uses the digests, the lock and the queue at once.
        worker = std::thread([this] { Work(); });
    }

    ~Impl()
    {
        {
            std::lock_guard guard(lock);
            // Quitting does not drop queued blocks: Work returns only when the queue is empty, so
            // the join waits until they are hashed.
            quit = true;
        }
        changed.notify_all();
        worker.join();
    }

    void Push(Block block)
    {
        std::unique_lock guard(lock);
        // Holds the producer back while 64 blocks wait, which bounds the memory used when hashing
        // is slower than the transfer.
        changed.wait(guard, [this] { return queue.size() < kMaxQueued; });
        queue.push_back(std::move(block));
        guard.unlock();
        changed.notify_all();
    }

    std::vector<char> SpareBuffer()
    {
        std::lock_guard guard(lock);
        if (spare.empty())
            return {};
        std::vector<char> b = std::move(spare.back());
        spare.pop_back();
        return b;
    }

    void Work()
    {
        for (;;) {
            Block block;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [this] { return quit || !queue.empty(); });
                if (queue.empty())
                    return;
                block = std::move(queue.front());
                queue.pop_front();
            }
            changed.notify_all();
            if (block.reset || block.finish) {
                // FinalHex also restarts the digest, which is all a reset needs; its texts are
                // then thrown away.
                std::string m = md5 ? md5->FinalHex() : std::string();
                std::string h = sha ? sha->FinalHex() : std::string();
                if (block.finish) {
                    std::lock_guard guard(lock);
                    md5Hex = std::move(m);
                    shaHex = std::move(h);
                    finished = true;
                }
                changed.notify_all();
                continue;
            }
            // Hashing runs without the lock, so producers can queue more blocks meanwhile.
            if (md5)
                md5->Update(block.bytes.data(), block.bytes.size());
            if (sha)
                sha->Update(block.bytes.data(), block.bytes.size());
            std::lock_guard guard(lock);
            if (spare.size() < kMaxQueued)
                spare.push_back(std::move(block.bytes));
        }
    }
};

BackgroundDigests::BackgroundDigests(bool md5, bool sha256) : m_impl(std::make_unique<Impl>(md5, sha256)) {}

BackgroundDigests::~BackgroundDigests() = default;

void BackgroundDigests::Update(const char* data, size_t size)
{
    if (size == 0)
        return;
    Impl::Block block;
    block.bytes = m_impl->SpareBuffer();
    // Assigning into a used buffer keeps its capacity, so a steady stream of equal blocks soon
    // needs no new allocations.
    block.bytes.assign(data, data + size);
    m_impl->Push(std::move(block));
}

void BackgroundDigests::Reset()
{
    Impl::Block block;
    block.reset = true;
    m_impl->Push(std::move(block));
}

std::string BackgroundDigests::FinishMd5AndSha256(std::string* sha256)
{
    Impl::Block block;
    block.finish = true;
    m_impl->Push(std::move(block));
    std::unique_lock guard(m_impl->lock);
    m_impl->changed.wait(guard, [this] { return m_impl->finished; });
    // Cleared under the lock so that the next round waits for its own result instead of returning
    // this one.
    m_impl->finished = false;
    if (sha256 != nullptr)
        *sha256 = m_impl->shaHex;
    return m_impl->md5Hex;
}
