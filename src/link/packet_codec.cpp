#include "link/packet_codec.h"

#include <algorithm>
#include <cstring>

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

// One inflate state per thread, reset for every block: a one-call inflate that allocates no
// state and no window per block. With Z_FINISH and an output buffer of exactly o bytes, zlib
// inflates straight into the packet and never copies its output into a sliding window.
class Inflater {
public:
    Inflater() { m_ok = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // True when `in` is one zlib stream that inflates to exactly `outSize` bytes.
    bool Inflate(const char* in, uint32_t inSize, char* out, uint32_t outSize)
    {
        if (!m_ok || inflateReset(&m_stream) != Z_OK)
            return false;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        m_stream.avail_in = inSize;
        m_stream.next_out = reinterpret_cast<Bytef*>(out);
        m_stream.avail_out = outSize;
        const int rc = inflate(&m_stream, Z_FINISH);
        return rc == Z_STREAM_END && m_stream.total_out == outSize;
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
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
