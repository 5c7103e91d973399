#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvdemo {

// Documents the service hands to the client: the settings document (written into the
// client's folder and pushed as Root\System\Settings.xml), the install-tag file and pop-up
// message documents.

struct ServiceAddresses {
    uint16_t quotePort = 0;
    uint16_t httpPort = 0;
    std::string bgPicVersion = "1";

    std::string Domain() const; // "http://127.0.0.1:PORT/"
};

std::string BuildSettingsDocument(const ServiceAddresses& addresses);

// The 16 bytes of zbinfo.dat: present flag (1 unless the tag is empty) and the tag.
std::string BuildInstallTagFile(const std::string& tag);

// Writes Settings.xml and zbinfo.dat into `dir` (created when missing).
bool WriteClientFolder(const std::string& dir, const ServiceAddresses& addresses, const std::string& installTag,
                       std::string& error);

struct PopMsgLinkSpec {
    std::string text; // UTF-8
    std::string url;
};

struct PopMsgSpec {
    std::string title;   // UTF-8
    std::string content; // UTF-8; "@#$" separates subtitle and body
    PopMsgLinkSpec forMore;
    std::vector<PopMsgLinkSpec> otherLinks;
    int32_t autoClose = 0;
    int32_t timerMs = 0;
};

// A pop-up message document in GBK.
std::string BuildPopMsgDocument(const std::vector<PopMsgSpec>& items);

// A message link the client reports when the user dismisses the pop-up: its date3= value
// and, as its last 23 characters, its date4= value are 23-character "yyyy-MM-ddTHH:mm:ss.zzz" texts.
std::string ReceiptMessageLink(int messageId, const std::string& date, const std::string& date2,
                               const std::string& date3, const std::string& date4);

// A pop-up document without the messages `isRead` picks by the read receipt the client sends
// for them (the two texts it takes from the message's link), everything else as it was;
// nothing when no message goes or the document is not one the client would read.
std::optional<std::string> WithoutReadMessages(
    const std::string& documentGbk, const std::function<bool(const std::string& first, const std::string& second)>& isRead);

// Escapes text for XML element content and attribute values.
std::string XmlEscape(const std::string& text);

} // namespace qvdemo
