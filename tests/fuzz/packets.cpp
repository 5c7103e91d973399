// The packet header and every packet reader of both sides, with the node kind and market of
// the path a node packet names. Readers never read past the packet, texts never run past
// their fields, a kept text never ends inside a GBK character, and a request read back and
// built again reads back the same.

#include <string>

#include "fuzz_support.h"
#include "link/node_router.h"
#include "link/packet_codec.h"
#include "link/packets.h"
#include "platform/gbk.h"

namespace {

// `part` is `whole` cut at a character boundary of the decoder.
bool IsCharPrefix(std::string_view part, std::string_view whole)
{
    if (whole.substr(0, part.size()) != part)
        return false;
    const std::u16string a = GbkToUtf16(part);
    const std::u16string b = GbkToUtf16(whole);
    return b.compare(0, a.size(), a) == 0;
}

std::string TextAt(std::string_view packet, size_t offset)
{
    if (offset >= packet.size())
        return {};
    std::string_view rest = packet.substr(offset);
    return std::string(rest.substr(0, rest.find('\0')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view packet = AsText(data, size);

    PacketHeader header;
    FUZZ_CHECK(ReadPacketHeader(packet, header) == (packet.size() >= kPacketHeaderSize));

    // Server to client.
    ResultText answer;
    if (ReadLoginAnswer(packet, answer))
        FUZZ_CHECK(answer.text == TextAt(packet, 16));
    ReadSignOffAnswer(packet, answer);
    const std::string kick = ReadKickReason(packet);
    FUZZ_CHECK(kick.size() <= kMaxKickReasonBytes);
    FUZZ_CHECK(IsCharPrefix(kick, TextAt(packet, 12)));
    FUZZ_CHECK(ReadNodeInvalidPath(packet).size() <= kNodePathField);

    NodeData node;
    ReadNodeData(packet, node);
    FUZZ_CHECK(node.path.size() <= kNodePathField);
    if (node.lengthValid) {
        FUZZ_CHECK(header.length >= kNodeHeadSize && header.length <= packet.size());
        FUZZ_CHECK(node.body.size() == header.length - kNodeHeadSize);
        FUZZ_CHECK(node.body.data() == packet.data() + kNodeHeadSize);
        FUZZ_CHECK(node.rest.size() == packet.size() - kNodeHeadSize);
    }
    const int32_t kind = GetNodeKind(node.path);
    FUZZ_CHECK(kind >= NODE_UNKNOWN && kind <= NODE_SETTINGS);
    const std::string_view market = NodeMarket(node.path);
    FUZZ_CHECK(market.empty() || market == "SH" || market == "SZ");

    // Client to server, read by the demo service: what it reads builds the same packet again.
    LoginRequest login;
    if (ReadLoginPacket(packet, login)) {
        LoginRequest again;
        FUZZ_CHECK(ReadLoginPacket(BuildLoginPacket(login.user, login.rePass, login.buildNumber), again));
        FUZZ_CHECK(again.user == CutGbk(login.user, kMaxUserChars));
        FUZZ_CHECK(again.rePass == CutGbk(login.rePass, kMaxRePassChars));
        FUZZ_CHECK(again.buildNumber == login.buildNumber);
    }
    std::string a, b;
    if (ReadGuestSignOff(packet, a)) {
        std::string again;
        FUZZ_CHECK(ReadGuestSignOff(BuildGuestSignOff(a), again) && again == CutGbk(a, kMaxUserChars));
    }
    if (ReadPopMsgClosed(packet, a, b)) {
        std::string x, y;
        FUZZ_CHECK(ReadPopMsgClosed(BuildPopMsgClosed(a, b), x, y));
        FUZZ_CHECK(x == CutGbk(a, kMaxPopMsgTextChars) && y == CutGbk(b, kMaxPopMsgTextChars));
    }
    if (ReadInstallTag(packet, a, b)) {
        std::string x, y;
        FUZZ_CHECK(ReadInstallTag(BuildInstallTag(a, b), x, y));
        FUZZ_CHECK(x == CutGbk(a, kMaxUserChars) && y == CutGbk(b, kMaxInstallTagChars));
    }
    NodeRequest request;
    if (ReadNodeRequest(packet, request)) {
        NodeRequest again;
        FUZZ_CHECK(ReadNodeRequest(BuildNodeRequest(request.datatype, request.path), again));
        FUZZ_CHECK(again.datatype == request.datatype);
        FUZZ_CHECK(again.path == CutGbk(request.path, kMaxNodePathChars));
    }
    return 0;
}
