#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The quote-server wire format. A packet is packed into a block (zlib when that shrinks it,
// the packet itself otherwise) and the block is framed with a length prefix:
//
//   frame:  n (uint32 LE) | block of n bytes
//   block:  s (uint32 LE) | o (uint32 LE) | s stored bytes | one zero byte      (n = s + 9)
//
// s == o means the stored bytes are the packet; otherwise they are a zlib stream that
// inflates to exactly o bytes. These functions are shared by the client link and the
// development quote server; they log nothing.

constexpr size_t kFramePrefixSize = 4;
constexpr size_t kBlockHeadSize = 8;   // s and o
constexpr size_t kBlockOverhead = 9;   // s, o and the closing zero byte
constexpr size_t kPacketHeaderSize = 12;

// The wire format itself sets no limit: a peer can claim any length, and trusting it would let
// one frame exhaust memory. This bound is ours. A frame or packet larger than this is never
// allocated; the stream is taken to be corrupt and the link is dropped so that the session
// reconnects. The largest real packet (a full report of one market) is well under a megabyte.
constexpr uint32_t kMaxWireBytes = 64u << 20;
// zlib cannot expand its input by more than about 1032:1, so a block claiming a larger ratio
// is a lie (or a bomb) and is refused before anything is inflated.
constexpr uint64_t kMaxInflateRatio = 1032;

inline uint32_t GetU32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void PutU32(char* p, uint32_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
    p[2] = char((v >> 16) & 0xFF);
    p[3] = char((v >> 24) & 0xFF);
}

// zlib's bound for one-call compression of `size` bytes.
constexpr uint64_t PackBound(uint64_t size)
{
    return size + (size >> 12) + (size >> 14) + 11;
}

// Packs a packet into a block. False for an empty packet or one over kMaxWireBytes.
bool PackPacket(std::string_view packet, std::string& block);

// Packs and frames a packet: the bytes to write to the socket in one call. False (and
// `frame` empty) for an empty packet or one over kMaxWireBytes.
bool FramePacket(std::string_view packet, std::string& frame);

enum class UnpackStatus {
    Ok,
    Broken,  // this block is bad; the stream goes on with the next frame
    Corrupt, // the block claims a size no honest peer sends; the stream cannot be trusted
};

// Unpacks a block (the n bytes after a frame prefix) into its packet.
UnpackStatus UnpackBlock(std::string_view block, std::string& packet);

enum class SplitStatus {
    NeedMore, // no whole frame at the front yet
    Frame,    // a whole frame is at the front
    Corrupt,  // the length prefix is beyond kMaxWireBytes
};

// Looks at the front of a received stream. On Frame, `block` views the block inside `stream`
// and `frameSize` is its size with the prefix.
SplitStatus SplitFrame(std::string_view stream, std::string_view& block, size_t& frameSize);

// The accumulation of received bytes not yet consumed. Consumed frames only move a read
// position; the unconsumed tail is moved to the front only when the space behind it runs
// out, so a read that brings many frames costs no copying per frame. Its capacity stays
// within one largest frame plus one read's worth of bytes (twice that while growing).
class FrameBuffer {
public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    void Append(const char* data, size_t size);
    void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }

    // Takes the next whole frame off the front. On Frame, `block` stays valid until the next
    // Append or Clear. On Corrupt nothing is consumed.
    SplitStatus Next(std::string_view& block);

    // Drops everything and gives large memory back.
    void Clear();

    size_t Pending() const { return m_tail - m_head; }
    size_t Capacity() const { return m_capacity; }
    // The largest capacity ever held, for checks that memory stayed bounded.
    size_t PeakCapacity() const { return m_peak; }

private:
    void Reserve(size_t needed);

    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0;
    size_t m_head = 0;
    size_t m_tail = 0;
    size_t m_peak = 0;
};
