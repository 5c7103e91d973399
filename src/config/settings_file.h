#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One quote server of a server list. `tried` is set when the entry is chosen and never cleared
// while the program runs, so each server is tried at most once when the caller asks to skip
// tried ones.
struct ServerItem {
    std::string address; // host name or dotted IPv4 address (GBK bytes as in the file)
    int32_t port = 0;
    bool tried = false;
};

inline constexpr std::string_view kDefaultWebMainUrl = "Nuvaro/Index/Index.aspx";

// Everything Settings.xml gives, with the defaults of missing lists already applied.
struct SettingsFileData {
    std::vector<ServerItem> server;   // ordinary users without proxy
    std::vector<ServerItem> server1;  // WangTong users without proxy
    std::vector<ServerItem> serverDX; // ordinary users with proxy
    std::vector<ServerItem> serverWT; // WangTong users with proxy
    std::vector<std::string> domain;  // web domains, each ending with "/"
    std::vector<std::string> domain1; // web domains of WangTong users
    std::string updateList;
    std::string updateList1;
    std::string webMainUrl{kDefaultWebMainUrl};
    std::string updateBGPic;
    std::string pictureVersion{"0"};
    bool hasUpdateBGPic = false; // the element was found (it may lack its Ver attribute)
};

enum class SettingsParseResult {
    Ok,
    NotWellFormed, // not XML, or no single root element
    WrongRoot,     // the root is not "Settings" (compared without case)
    NoServer,      // no Server element, or one without Item entries
};

// Reads a settings document. The root's children are searched forward only, in the order
// Server, Server1, ServerDX, ServerWT, Domain*, Domain1*, UpdateList, UpdateList1, WebMainUrl,
// UpdateBGPic: each search starts after the element found last, so an element written before
// an earlier-found one is not seen. `out` is filled only on Ok.
SettingsParseResult ParseSettingsDocument(std::string_view text, SettingsFileData* out);

class XmlCursor;
// The same on a parsed document (the cursor standing before its root). On Ok with an
// UpdateBGPic element, the cursor is left on the very element that was read, so that a writer
// changes the one the next read takes.
SettingsParseResult ParseSettingsDocument(XmlCursor& xml, SettingsFileData* out);

// A decimal number as atoi reads it: leading blanks, optional sign, digits up to the first
// other character; 0 when there are none. Values beyond int32 saturate.
int32_t ParseDecimalInt32(std::string_view text);
