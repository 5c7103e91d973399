/*
 * Turns typed values into unpacked packet bytes and back. Each builder starts from a zero-filled
 * packet with its header written, then puts texts and integers at fixed offsets, and the matching
 * reader takes them from the same offsets. Readers of client packets check size and datatype
 * before touching their outputs; readers of server answers do not look at the datatype, so the
 * caller must choose the reader by it. No state is kept between calls, and only ReadNodeData hands
 * out views into the packet instead of copies.
 */
#include "link/packets.h"

#include <algorithm>
#include <cstring>

#include "link/packet_codec.h"
#include "platform/gbk.h"

namespace {

// The size is the total including the header and must be at least 12, since the three header
// fields are written unchecked. The zero fill supplies every terminator and all padding.
std::string NewPacket(size_t size, int32_t datatype)
{
    std::string p(size, '\0');
    PutU32(p.data(), static_cast<uint32_t>(size));
    PutU32(p.data() + 4, kPacketVersion);
    PutU32(p.data() + 8, static_cast<uint32_t>(datatype));
    return p;
}

// Copies text into a zero-filled field, leaving room for the terminator.
void PutText(std::string& packet, size_t offset, size_t field, size_t maxChars,
             std::string_view text)
{
    // The field's last byte is never written, whatever maxChars says: a 58-byte path field takes
    // 49 bytes in a request and up to 57 in an answer.
    const std::string_view cut = CutGbk(text, std::min(maxChars, field - 1));
    std::memcpy(packet.data() + offset, cut.data(), cut.size());
}

// Does no bounds check: the caller must know that offset + 4 lies within the packet.
int32_t GetI32(std::string_view packet, size_t offset)
{
    return static_cast<int32_t>(GetU32(packet.data() + offset));
}

// The text at `offset`: up to its terminator, the end of the packet or `maxBytes`.
std::string GetText(std::string_view packet, size_t offset, size_t maxBytes = std::string::npos)
{
    // An offset beyond the end would make substr throw; here it simply means no text.
    if (offset >= packet.size())
        return {};
    std::string_view rest = packet.substr(offset, maxBytes);
    const size_t nul = rest.find('\0');
    if (nul != std::string_view::npos)
        rest = rest.substr(0, nul);
    return std::string(rest);
}

// The size test guards the fixed offsets read afterwards. Longer packets pass too, and the length
// stated in the header is not compared with the real size.
bool IsType(std::string_view packet, size_t minSize, int32_t datatype)
{
    PacketHeader h;
    return packet.size() >= minSize && ReadPacketHeader(packet, h) && h.datatype == datatype;
}

} // namespace

bool ReadPacketHeader(std::string_view packet, PacketHeader& header)
{
    if (packet.size() < kPacketHeaderSize)
        return false;
    header.length = GetU32(packet.data());
    header.version = GetU32(packet.data() + 4);
    header.datatype = GetI32(packet, 8);
    return true;
}

// ---- client to server

std::string BuildHeartbeat()
{
    return NewPacket(kHeartbeatSize, DT_HEARTBEAT);
}

std::string BuildLoginPacket(std::string_view user, std::string_view rePass, int32_t buildNumber)
{
    // Layout: 12 header + 40 user + 40 rePass + 4 build number = 96 bytes.
    std::string p = NewPacket(kLoginPacketSize, DT_LOGIN);
    PutText(p, 12, 40, kMaxUserChars, user);
    PutText(p, 52, 40, kMaxRePassChars, rePass);
    PutU32(p.data() + 92, static_cast<uint32_t>(buildNumber));
    return p;
}

std::string BuildGuestSignOff(std::string_view guestUser)
{
    std::string p = NewPacket(kGuestSignOffSize, DT_GUEST_SIGNOFF);
    PutText(p, 12, 40, kMaxUserChars, guestUser);
    return p;
}

std::string BuildPopMsgClosed(std::string_view first, std::string_view second)
{
    std::string p = NewPacket(kPopMsgClosedSize, DT_POPMSG_CLOSED);
    // Two 24-byte fields after the header, at 12 and 36, end exactly at 60.
    PutText(p, 12, 24, kMaxPopMsgTextChars, first);
    PutText(p, 36, 24, kMaxPopMsgTextChars, second);
    return p;
}

std::string BuildInstallTag(std::string_view user, std::string_view installTag)
{
    std::string p = NewPacket(kInstallTagSize, DT_INSTALL_TAG);
    PutText(p, 12, 40, kMaxUserChars, user);
    // The tag's field is only 10 bytes, so 12 + 40 + 10 gives a packet of 62, which is not a
    // multiple of four.
    PutText(p, 52, 10, kMaxInstallTagChars, installTag);
    return p;
}

std::string BuildNodeRequest(int32_t datatype, std::string_view path)
{
    // The datatype is written as given; ReadNodeRequest accepts only DT_NODE and
    // DT_SUBSCRIBE_NODE.
    std::string p = NewPacket(kNodeRequestSize, datatype);
    PutText(p, 12, kNodePathField, kMaxNodePathChars, path);
    return p;
}

bool ReadLoginPacket(std::string_view packet, LoginRequest& out)
{
    if (!IsType(packet, kLoginPacketSize, DT_LOGIN))
        return false;
    // The limit is the whole field, so a text that fills all 40 bytes without a terminator stops
    // there and does not run into the next field.
    out.user = GetText(packet, 12, 40);
    out.rePass = GetText(packet, 52, 40);
    out.buildNumber = GetI32(packet, 92);
    return true;
}

bool ReadGuestSignOff(std::string_view packet, std::string& guestUser)
{
    if (!IsType(packet, kGuestSignOffSize, DT_GUEST_SIGNOFF))
        return false;
    guestUser = GetText(packet, 12, 40);
    return true;
}

bool ReadPopMsgClosed(std::string_view packet, std::string& first, std::string& second)
{
    if (!IsType(packet, kPopMsgClosedSize, DT_POPMSG_CLOSED))
        return false;
    first = GetText(packet, 12, 24);
    second = GetText(packet, 36, 24);
    return true;
}

bool ReadInstallTag(std::string_view packet, std::string& user, std::string& installTag)
{
    if (!IsType(packet, kInstallTagSize, DT_INSTALL_TAG))
        return false;
    user = GetText(packet, 12, 40);
    installTag = GetText(packet, 52, 10);
    return true;
}

bool ReadNodeRequest(std::string_view packet, NodeRequest& out)
{
    PacketHeader h;
    // IsType compares with a single datatype, and two are valid here, so the checks are spelled
    // out.
    if (packet.size() < kNodeRequestSize || !ReadPacketHeader(packet, h) ||
        (h.datatype != DT_NODE && h.datatype != DT_SUBSCRIBE_NODE))
        return false;
    out.datatype = h.datatype;
    out.path = GetText(packet, 12, kNodePathField);
    return true;
}

// ---- server to client

namespace {

std::string ResultTextPacket(int32_t datatype, int32_t result, std::string_view text)
{
    // The extra byte stays zero and ends the text: "OK" gives 16 + 2 + 1 = 19 bytes.
    std::string p = NewPacket(16 + text.size() + 1, datatype);
    PutU32(p.data() + 12, static_cast<uint32_t>(result));
    std::memcpy(p.data() + 16, text.data(), text.size());
    return p;
}

bool ReadResultText(std::string_view packet, ResultText& out)
{
    // Exactly 16 bytes is enough: the result is read and the text comes out empty.
    if (packet.size() < 16)
        return false;
    out.result = GetI32(packet, 12);
    out.text = GetText(packet, 16);
    return true;
}

} // namespace

std::string BuildLoginAnswer(int32_t result, std::string_view text)
{
    return ResultTextPacket(DT_LOGIN, result, text);
}

std::string BuildKick(std::string_view reason)
{
    std::string p = NewPacket(12 + reason.size() + 1, DT_KICKED);
    std::memcpy(p.data() + 12, reason.data(), reason.size());
    return p;
}

std::string BuildSignOffAnswer(int32_t result, std::string_view name)
{
    return ResultTextPacket(DT_GUEST_SIGNOFF, result, name);
}

std::string BuildNodeInvalid(std::string_view path)
{
    std::string p = NewPacket(kNodeHeadSize, DT_NODE_INVALID);
    // Allows 57 bytes, more than the 49 a request can carry, so a path from BuildNodeRequest comes
    // back uncut.
    PutText(p, 12, kNodePathField, kNodePathField - 1, path);
    return p;
}

std::string BuildNodeData(std::string_view path, std::string_view body)
{
    // The body is raw bytes with no terminator added; the header's length alone marks its end.
    std::string p = NewPacket(kNodeHeadSize + body.size(), DT_NODE);
    PutText(p, 12, kNodePathField, kNodePathField - 1, path);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!body.empty())
        std::memcpy(p.data() + kNodeHeadSize, body.data(), body.size());
    return p;
}

bool ReadLoginAnswer(std::string_view packet, ResultText& out)
{
    return ReadResultText(packet, out);
}

bool ReadSignOffAnswer(std::string_view packet, ResultText& out)
{
    return ReadResultText(packet, out);
}

std::string ReadKickReason(std::string_view packet)
{
    // Read one byte more than is kept so that the cut can tell a whole double-byte
    // character at the limit from half of one.
    const std::string full = GetText(packet, 12, kMaxKickReasonBytes + 1);
    return std::string(CutGbk(full, kMaxKickReasonBytes));
}

std::string ReadNodeInvalidPath(std::string_view packet)
{
    return GetText(packet, 12, kNodePathField);
}

void ReadNodeData(std::string_view packet, NodeData& out)
{
    // Clears a reused object first, so that no views into an earlier packet survive a failed read.
    out = NodeData{};
    // The path is read before the length check and is filled even when lengthValid stays false; a
    // 30-byte packet yields at most 18 bytes of it.
    out.path = GetText(packet, 12, kNodePathField);
    PacketHeader h;
    // Passing all three tests proves the packet holds at least 70 bytes, so the subtraction below
    // cannot wrap and substr cannot throw.
    if (!ReadPacketHeader(packet, h) || h.length < kNodeHeadSize || h.length > packet.size())
        return;
    out.lengthValid = true;
    // With a 100-byte packet whose header says 90, the body is 20 bytes and the rest is 30. Both
    // views die with the packet's buffer.
    out.body = packet.substr(kNodeHeadSize, h.length - kNodeHeadSize);
    out.rest = packet.substr(kNodeHeadSize);
}
