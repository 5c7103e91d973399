/*
 * Builds the deliberately bad XML documents with which tests exercise the client's limits. The
 * kinds share one frame of XML declaration, root element and, for settings, a server entry; the
 * kind string then selects what is put inside it, and an unknown kind yields no document.
 */
#include "hostile_documents.h"

#include "link/packet_codec.h"
#include "link/packets.h"

namespace qvdemo {

namespace {

// Filler that zlib shrinks a hundredfold, not a thousandfold: a block of pseudo-random letters
// repeated. The client refuses blocks that claim more than zlib can give, and the filler must
// get past that check to reach the document caps behind it.
std::string Filler(size_t size)
{
    std::string block(4096, 'a');
    // The fixed nonzero start value gives the same block on each run. Only the letters a to z come
    // out, so the filler cannot end the XML comment that encloses it.
    uint32_t x = 2463534242u;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>('a' + x % 26);
    }
    std::string out;
    out.reserve(size);
    // The last piece is cut to fit: a size of 10000 takes 4096, 4096 and then 1808 bytes.
    while (out.size() < size)
        out.append(block, 0, std::min(block.size(), size - out.size()));
    return out;
}

} // namespace

std::optional<std::string> BuildHostileDocument(const std::string& kind, bool settings,
                                                const ServiceAddresses& addresses)
{
    const std::string root = settings ? "Settings" : "PopMsg";
    const std::string head = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n";
    const std::string server = settings ? "<Server><Item Port=\"" + std::to_string(addresses.quotePort)
                                              + "\">127.0.0.1</Item></Server>"
                                        : std::string();
    const std::string open = "<" + root + ">" + server;
    const std::string close = "</" + root + ">\n";
    const std::string item = settings ? "<Domain>" : "<Item><Title>";
    const std::string itemEnd = settings ? "</Domain>" : "</Title><Content>x</Content></Item>";

    if (kind == "big") {
        const std::string start = head + open + "<!-- ";
        const std::string end = " -->" + close;
        // The node head is taken off first, so that head and document together fill kMaxWireBytes
        // exactly.
        const size_t body = kMaxWireBytes - kNodeHeadSize;
        return start + Filler(body - start.size() - end.size()) + end;
    }
    if (kind == "deep") {
        constexpr int kDepth = 100000;
        std::string doc = head + open;
        // Each level costs 7 bytes, 3 for the opening tag and 4 for the closing one.
        doc.reserve(doc.size() + kDepth * 7 + 64);
        for (int i = 0; i < kDepth; ++i)
            doc += "<a>";
        for (int i = 0; i < kDepth; ++i)
            doc += "</a>";
        return doc + close;
    }
    if (kind == "entity") {
        std::string dtd = "<!DOCTYPE " + root + " [\n<!ENTITY lol0 \"lol\">\n";
        // Each entity refers ten times to the one before, so lol9 stands for 10^9 copies of three
        // letters, about 3 GB, from a document of a few hundred bytes.
        for (int i = 1; i <= 9; ++i) {
            dtd += "<!ENTITY lol" + std::to_string(i) + " \"";
            for (int k = 0; k < 10; ++k)
                dtd += "&lol" + std::to_string(i - 1) + ";";
            dtd += "\">\n";
        }
        dtd += "]>\n";
        return head + dtd + open + item + "&lol9;" + itemEnd + close;
    }
    // The last lead byte is followed by the '<' of the end tag, which is no valid GBK trail byte.
    if (kind == "badgbk")
        return head + open + item + "http://127.0.0.1/\xF8\xD0/\xD6" + itemEnd + close;
    return std::nullopt;
}

} // namespace qvdemo
