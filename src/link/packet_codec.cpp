#include "link/packet_codec.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// Writes the block for `packet` at `out` (room for PackBound(o) + 9 bytes) and returns its size.
size_t PackInto(std::string_view packet, char* out)
{
    const auto o = static_cast<uint32_t>(packet.size());
    uLongf packed = static_cast<uLongf>(PackBound(o));
    const int rc = compress(reinterpret_cast<Bytef*>(out + kBlockHeadSize), &packed,
                            reinterpret_cast<const Bytef*>(packet.data()), o);
    uint32_t s = 0;
    if (rc == Z_OK && packed < o) {
        s = static_cast<uint32_t>(packed);
    } else {
        // zlib did not shrink it: the packet travels as it stands.
        s = o;
        std::memcpy(out + kBlockHeadSize, packet.data(), o);
    }
    PutU32(out, s);
    PutU32(out + 4, o);
    out[kBlockHeadSize + s] = '\0';
    return s + kBlockOverhead;
}

bool Packable(std::string_view packet)
{
    return !packet.empty() && packet.size() <= kMaxWireBytes;
}

} // namespace

bool PackPacket(std::string_view packet, std::string& block)
{
    block.clear();
    if (!Packable(packet))
        return false;
    block.resize(PackBound(packet.size()) + kBlockOverhead);
    block.resize(PackInto(packet, block.data()));
    return true;
}

bool FramePacket(std::string_view packet, std::string& frame)
{
    frame.clear();
    if (!Packable(packet))
        return false;
    frame.resize(kFramePrefixSize + PackBound(packet.size()) + kBlockOverhead);
    const size_t n = PackInto(packet, frame.data() + kFramePrefixSize);
    PutU32(frame.data(), static_cast<uint32_t>(n));
    frame.resize(kFramePrefixSize + n);
    return true;
}

namespace {

// One decompressor per thread, kept for the thread's life: no state is allocated per block.
// The whole stored stream and an output buffer of exactly o bytes are at hand, so a one-shot
// decompressor can inflate straight into the packet with no streaming bookkeeping, which
// makes it about twice as fast as zlib's inflate on quote blocks. It checks the header, the
// codes, the distances and the Adler-32 of the output, and, given no place for the actual
// size, fails unless the stream inflates to exactly the buffer's size. It is laxer than zlib
// only about a few code values that no compressor writes; a stream using them must still
// inflate to exactly o bytes with the right checksum.
class Inflater {
public:
    Inflater() : m_decompressor(libdeflate_alloc_decompressor()) {}
    ~Inflater() { libdeflate_free_decompressor(m_decompressor); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // True when `in` starts with one zlib stream that inflates to exactly `outSize` bytes.
    // Bytes after the end of the stream are ignored, as zlib's uncompress ignores them.
    bool Inflate(const char* in, uint32_t inSize, char* out, uint32_t outSize)
    {
        if (m_decompressor == nullptr)
            return false;
        return libdeflate_zlib_decompress(m_decompressor, in, inSize, out, outSize, nullptr) ==
               LIBDEFLATE_SUCCESS;
    }

private:
    libdeflate_decompressor* m_decompressor;
};

} // namespace

UnpackStatus UnpackBlock(std::string_view block, std::string& packet)
{
    if (block.size() < kBlockOverhead) {
        packet.clear();
        return UnpackStatus::Broken;
    }
    const uint32_t s = GetU32(block.data());
    const uint32_t o = GetU32(block.data() + 4);
    // Checked before anything is allocated for o.
    if (o > kMaxWireBytes || uint64_t(o) > uint64_t(s) * kMaxInflateRatio) {
        packet.clear();
        return UnpackStatus::Corrupt;
    }
    if (block.size() - kBlockHeadSize < s) {
        packet.clear();
        return UnpackStatus::Broken;
    }
    const char* stored = block.data() + kBlockHeadSize;
    if (s == o) {
        packet.assign(stored, o);
        return UnpackStatus::Ok;
    }
    // A reused packet string only grows; bytes it already holds are overwritten, not cleared.
    if (packet.size() < o)
        packet.resize(o);
    thread_local Inflater inflater;
    if (!inflater.Inflate(stored, s, packet.data(), o)) {
        packet.clear();
        return UnpackStatus::Broken;
    }
    packet.resize(o);
    return UnpackStatus::Ok;
}

SplitStatus SplitFrame(std::string_view stream, std::string_view& block, size_t& frameSize)
{
    if (stream.size() < kFramePrefixSize)
        return SplitStatus::NeedMore;
    const uint32_t n = GetU32(stream.data());
    if (n > kMaxWireBytes)
        return SplitStatus::Corrupt;
    if (stream.size() - kFramePrefixSize < n)
        return SplitStatus::NeedMore;
    block = stream.substr(kFramePrefixSize, n);
    frameSize = kFramePrefixSize + n;
    return SplitStatus::Frame;
}

// ---- FrameBuffer

namespace {
constexpr size_t kInitialCapacity = 128 * 1024;
// Kept after the buffer empties; anything larger is given back.
constexpr size_t kRetainedCapacity = 1 << 20;
} // namespace

void FrameBuffer::Reserve(size_t needed)
{
    const size_t pending = Pending();
    if (pending == 0 && m_capacity > kRetainedCapacity && needed <= kRetainedCapacity / 2) {
        // The large frame that needed this room is gone: give the memory back.
        m_data.reset();
        m_capacity = m_head = m_tail = 0;
    }
    if (needed <= m_capacity - m_tail)
        return;
    // Moving the tail to the front is enough when it leaves the buffer at most half full;
    // otherwise grow, so that moves stay rare compared with the bytes appended.
    if (pending + needed <= m_capacity / 2) {
        std::memmove(m_data.get(), m_data.get() + m_head, pending);
        m_head = 0;
        m_tail = pending;
        return;
    }
    // Grow to twice what is needed, but never past one largest frame plus this append: a
    // frame cannot be larger, so more room would never be used.
    const size_t required = pending + needed;
    const size_t ceiling = std::max(required, kFramePrefixSize + size_t(kMaxWireBytes) + needed);
    const size_t capacity =
        std::min(std::max({required * 2, m_capacity * 2, kInitialCapacity}), ceiling);
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (pending > 0)
        std::memcpy(data.get(), m_data.get() + m_head, pending);
    m_data = std::move(data);
    m_capacity = capacity;
    m_head = 0;
    m_tail = pending;
    m_peak = std::max(m_peak, m_capacity);
}

void FrameBuffer::Append(const char* data, size_t size)
{
    if (size == 0)
        return;
    Reserve(size);
    std::memcpy(m_data.get() + m_tail, data, size);
    m_tail += size;
}

SplitStatus FrameBuffer::Next(std::string_view& block)
{
    size_t frameSize = 0;
    const SplitStatus status =
        SplitFrame(std::string_view(m_data.get() + m_head, Pending()), block, frameSize);
    if (status != SplitStatus::Frame)
        return status;
    m_head += frameSize;
    if (m_head == m_tail) {
        // Empty: start again at the front. The block view still points at valid bytes,
        // since nothing is freed here.
        m_head = m_tail = 0;
    }
    return status;
}

void FrameBuffer::Clear()
{
    m_head = m_tail = 0;
    if (m_capacity > kRetainedCapacity) {
        m_data.reset();
        m_capacity = 0;
    }
}
