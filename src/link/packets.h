#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gbk.h"

// Layouts of the packets exchanged with the quote server (after unpacking). Every packet
// starts with a 12-byte header: total length, version (1 when written here), datatype. All
// integers are 32-bit little-endian; texts are GBK bytes, zero-terminated and zero-padded
// inside fixed fields. A text longer than its field allows is cut to fit (never in the middle
// of a double-byte character) so that the terminator always remains.

enum DataType : int32_t {
    DT_HEARTBEAT = 1,
    DT_LOGIN = 11,
    DT_KICKED = 15,
    DT_GUEST_SIGNOFF = 16,
    DT_POPMSG_CLOSED = 17,
    DT_INSTALL_TAG = 18,
    DT_NODE_INVALID = 101,
    DT_NODE = 102,
    DT_SUBSCRIBE_NODE = 103,
};

constexpr uint32_t kPacketVersion = 1;

// Sizes and text limits of the packets the client sends.
constexpr size_t kHeartbeatSize = 12;
constexpr size_t kLoginPacketSize = 96;
constexpr size_t kGuestSignOffSize = 52;
constexpr size_t kPopMsgClosedSize = 60;
constexpr size_t kInstallTagSize = 62;
constexpr size_t kNodeRequestSize = 70;
constexpr size_t kNodeHeadSize = 70;   // head of a node data packet, laid out like a request
constexpr size_t kNodePathField = 58;
constexpr size_t kMaxUserChars = 39;
constexpr size_t kMaxRePassChars = 39;
constexpr size_t kMaxInstallTagChars = 9;
constexpr size_t kMaxPopMsgTextChars = 23;
constexpr size_t kMaxNodePathChars = 49;
constexpr size_t kMaxKickReasonBytes = 49;

struct PacketHeader {
    uint32_t length = 0;
    uint32_t version = 0;
    int32_t datatype = 0;
};

// False when the packet is shorter than a header.
bool ReadPacketHeader(std::string_view packet, PacketHeader& header);


// ---- client to server

std::string BuildHeartbeat();
std::string BuildLoginPacket(std::string_view user, std::string_view rePass, int32_t buildNumber);
std::string BuildGuestSignOff(std::string_view guestUser);
std::string BuildPopMsgClosed(std::string_view first, std::string_view second);
std::string BuildInstallTag(std::string_view user, std::string_view installTag);
// datatype DT_NODE (send once) or DT_SUBSCRIBE_NODE (send now and on every change).
std::string BuildNodeRequest(int32_t datatype, std::string_view path);

// Readers of the same packets, for the server side. Each is false when the packet is too
// short or of another datatype.
struct LoginRequest {
    std::string user;
    std::string rePass;
    int32_t buildNumber = 0;
};
bool ReadLoginPacket(std::string_view packet, LoginRequest& out);
bool ReadGuestSignOff(std::string_view packet, std::string& guestUser);
bool ReadPopMsgClosed(std::string_view packet, std::string& first, std::string& second);
bool ReadInstallTag(std::string_view packet, std::string& user, std::string& installTag);
struct NodeRequest {
    int32_t datatype = 0; // DT_NODE or DT_SUBSCRIBE_NODE
    std::string path;
};
bool ReadNodeRequest(std::string_view packet, NodeRequest& out);

// ---- server to client

// Login answer: result at 12 (0 refused), text at 16 (the session token when accepted, the
// reason when refused).
std::string BuildLoginAnswer(int32_t result, std::string_view text);
// Cut-off: the reason at 12.
std::string BuildKick(std::string_view reason);
// Guest sign-off answer: result at 12 (non-zero done), the name to remember at 16.
std::string BuildSignOffAnswer(int32_t result, std::string_view name);
// Unknown node: its path at 12.
std::string BuildNodeInvalid(std::string_view path);
// Node data: a 70-byte head like a request (datatype DT_NODE) followed by the body.
std::string BuildNodeData(std::string_view path, std::string_view body);

// Result and text of a login or sign-off answer. False when the packet cannot hold the
// result (shorter than 16 bytes).
struct ResultText {
    int32_t result = 0;
    std::string text;
};
bool ReadLoginAnswer(std::string_view packet, ResultText& out);
bool ReadSignOffAnswer(std::string_view packet, ResultText& out);
// The kick reason, kept to at most kMaxKickReasonBytes bytes.
std::string ReadKickReason(std::string_view packet);
// The path of an unknown-node answer (at most one path field long).
std::string ReadNodeInvalidPath(std::string_view packet);

struct NodeData {
    std::string path;          // text of the 58-byte field at 12 (what the packet holds of it)
    bool lengthValid = false;  // header length is at least 70 and within the packet
    std::string_view body;     // offset 70 to the header's length (when lengthValid)
    std::string_view rest;     // offset 70 to the end of the packet (when lengthValid)
};
// Views in `out` point into `packet`.
void ReadNodeData(std::string_view packet, NodeData& out);
