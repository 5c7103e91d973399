/*
 * Produces the texts and files a client reads: its settings, its install tag and its pop-up
 * messages. WriteClientFolder puts the first two on disk, while BuildPopMsgDocument turns message
 * specs into one GBK document. WithoutReadMessages works the other way, taking a finished document
 * and cutting out items whose receipts the caller recognises. Text placed in the XML built here
 * goes through XmlEscape, except for fixed strings and numbers.
 */
#include "client_documents.h"

#include "http_message.h"

#include <algorithm>
#include <cstring>

#include <pugixml.hpp>

#include "platform/file_io.h"
#include "platform/gbk.h"
#include "popup/pop_msg_parser.h"
#include "popup/pop_msg_rules.h"

namespace qvdemo {

// The trailing slash matters: BuildSettingsDocument appends relative paths directly to this text.
std::string ServiceAddresses::Domain() const
{
    return "http://127.0.0.1:" + std::to_string(httpPort) + "/";
}

std::string XmlEscape(const std::string& text)
{
    // The character references of the web pages are valid XML as well.
    return HtmlEscape(text);
}

std::string BuildSettingsDocument(const ServiceAddresses& a)
{
    std::string server = "127.0.0.1";
    std::string port = std::to_string(a.quotePort);
    std::string item = "    <Item Port=\"" + port + "\">" + server + "</Item>\n";
    std::string domain = a.Domain();
    std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Settings>\n";
    // The four lists carry the same single entry, so whichever one is used leads to the same quote
    // port.
    for (const char* list : {"Server", "Server1", "ServerDX", "ServerWT"})
        doc += std::string("  <") + list + ">\n" + item + "  </" + list + ">\n";
    doc += "  <Domain>" + XmlEscape(domain) + "</Domain>\n";
    doc += "  <Domain1>" + XmlEscape(domain) + "</Domain1>\n";
    doc += "  <UpdateList>" + XmlEscape(domain + "update/UpdateList.xml") + "</UpdateList>\n";
    doc += "  <UpdateList1>" + XmlEscape(domain + "update/UpdateList.xml") + "</UpdateList1>\n";
    doc += "  <WebMainUrl>Nuvaro/Index/Index.aspx</WebMainUrl>\n";
    doc += "  <UpdateBGPic Ver=\"" + XmlEscape(a.bgPicVersion) + "\">" + XmlEscape(domain + "Nuvaro/pic/LoginBGV3.bmp") +
           "</UpdateBGPic>\n";
    doc += "</Settings>\n";
    return doc;
}

// The tag starts at byte 4 and is cut to 11 bytes, so byte 15 stays zero and ends even the longest
// tag. For "abc", byte 0 is 1, bytes 4 to 6 hold the letters and the rest is zero.
std::string BuildInstallTagFile(const std::string& tag)
{
    std::string bytes(16, '\0');
    bytes[0] = tag.empty() ? 0 : 1;
    std::memcpy(bytes.data() + 4, tag.data(), std::min<size_t>(tag.size(), 11));
    return bytes;
}

bool WriteClientFolder(const std::string& dir, const ServiceAddresses& addresses, const std::string& installTag,
                       std::string& error)
{
    if (!MakeFolders(dir)) {
        error = "cannot create folder " + dir;
        return false;
    }
    // The second write is tried only if the first succeeds, so a failure can leave a new
    // Settings.xml beside an old or absent zbinfo.dat.
    if (!WriteFileAtomically(dir + "/Settings.xml", BuildSettingsDocument(addresses)) ||
        !WriteFileAtomically(dir + "/zbinfo.dat", BuildInstallTagFile(installTag))) {
        error = "cannot write Settings.xml or zbinfo.dat into " + dir;
        return false;
    }
    return true;
}

std::string BuildPopMsgDocument(const std::vector<PopMsgSpec>& items)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<PopMsg>\n";
    for (const auto& it : items) {
        doc += "  <Item>\n";
        doc += "    <Title>" + XmlEscape(it.title) + "</Title>\n";
        doc += "    <Content>" + XmlEscape(it.content) + "</Content>\n";
        // Either a link address or a link text is enough to write the element; with both empty it
        // is left out.
        if (!it.forMore.url.empty() || !it.forMore.text.empty())
            doc += "    <ForMore Url=\"" + XmlEscape(it.forMore.url) + "\">" + XmlEscape(it.forMore.text) + "</ForMore>\n";
        if (!it.otherLinks.empty()) {
            doc += "    <OtherLink>\n";
            for (const auto& l : it.otherLinks)
                doc += "      <Link Url=\"" + XmlEscape(l.url) + "\">" + XmlEscape(l.text) + "</Link>\n";
            doc += "    </OtherLink>\n";
        }
        // The timer is written only together with a non-zero autoClose, so timerMs alone has no
        // effect.
        if (it.autoClose != 0)
            doc += "    <AutoClose Timer=\"" + std::to_string(it.timerMs) + "\">" + std::to_string(it.autoClose) +
                   "</AutoClose>\n";
        doc += "  </Item>\n";
    }
    doc += "</PopMsg>\n";
    // The document is assembled in UTF-8 and converted once at the end, so the specs must not be
    // in GBK already.
    return Utf8ToGbk(doc);
}

std::optional<std::string> WithoutReadMessages(
    const std::string& documentGbk, const std::function<bool(const std::string& first, const std::string& second)>& isRead)
{
    // The messages as the client reads them, and so the receipts it would send.
    std::vector<PopMsgItem> items;
    if (!ParsePopMsgDocument(documentGbk, items))
        return std::nullopt;
    std::vector<bool> read(items.size());
    bool any = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto receipt = ::PopMsgReceiptFor(items[i].ForMore.Url, false, false);
        // A message that yields no receipt is kept, since isRead cannot be asked about it.
        read[i] = receipt && isRead(receipt->first, receipt->second);
        any = any || read[i];
    }
    if (!any)
        return std::nullopt;

    // Removed from the tree and written back raw: the other items keep their bytes (GBK
    // passes through untouched), their blanks and their order.
    pugi::xml_document doc;
    // These flags keep what a default parse drops, such as the declaration, comments and blank
    // text, so that saving can write them back. Naming UTF-8 for both load and save stops pugixml
    // from converting the GBK bytes.
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                             pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi;
    if (!doc.load_buffer(documentGbk.data(), documentGbk.size(), options, pugi::encoding_utf8))
        return std::nullopt;
    pugi::xml_node root;
    for (pugi::xml_node n = doc.first_child(); n && !root; n = n.next_sibling()) {
        if (n.type() == pugi::node_element)
            root = n;
    }
    // Nodes are collected first and removed later, because the walk still needs each node's link
    // to its next sibling.
    std::vector<pugi::xml_node> gone;
    size_t index = 0;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || std::strcmp(n.name(), "Item") != 0)
            continue;
        if (index < read.size() && read[index])
            gone.push_back(n);
        ++index;
    }
    // The read flags belong to positions in the first parse. If this walk counts a different
    // number of items, the positions cannot be matched, so nothing is removed.
    if (index != items.size())
        return std::nullopt;
    for (pugi::xml_node& n : gone)
        root.remove_child(n);
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    // The declaration is already a node in the tree when the source had one; the flag stops
    // pugixml from adding one of its own when it had none.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(writer.out);
}

// date4 has to come last, because it is found by its place at the end of the link.
std::string ReceiptMessageLink(int messageId, const std::string& date, const std::string& date2,
                               const std::string& date3, const std::string& date4)
{
    return "Nuvaro/Message/MessageView.aspx?id=" + std::to_string(messageId) + "&date=" + date + "&date2=" + date2 +
           "&date3=" + date3 + "&date4=" + date4;
}

} // namespace qvdemo
