#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The publisher's update list: an XML document whose root `UpdateItems` names the file whose
// version is compared (Check), the published version, its date, level, rate and daily busy
// period, and whose `UpdateItem` children are the files of the new version.

// One file of the new version. Size and SHA256 are required of a signed list (list_metadata.h
// reads them); the file must have exactly that size and both digests.
struct UpdateFileItem {
    std::string Name; // a plain file name in the download folder and the program folder
    std::string URL;  // http, https, ftp or file address
    std::string MD;   // MD5, 32 hexadecimal digits, either case
    std::string SHA256;
    std::string Size; // bytes, decimal, as written
};

struct UpdateList {
    std::string check;     // UTF-8, relative to the program folder
    std::string version;   // "a.b.c.d"
    std::string date;
    std::string level;
    std::string rate;
    std::string busyStart;
    std::string busyEnd;
    std::string expires; // UTC, ISO 8601, as written
    std::string serial;  // decimal, as written
    std::vector<UpdateFileItem> items; // in document order
};

// The list is read only up to this size; a bigger one is refused before it is parsed.
constexpr int64_t kMaxUpdateListBytes = 1 << 20;
// A detached signature file is base64 text of 64 bytes; anything much longer is not one.
constexpr int64_t kMaxSignatureBytes = 4096;

enum class UpdateListParse { Ok, NotXml, NoRoot };

// Missing attributes read as empty texts; children other than UpdateItem are skipped.
// Element and attribute names compare with case.
UpdateListParse ParseUpdateList(std::string_view text, UpdateList& out);

// A plain file name the update may write into the download folder and, later, into the
// program folder and the installer script: not empty, not "." or "..", no leading "-", no
// control characters, none of \ / " & | < > ^ % ' ` $, at most 255 bytes, and none of the
// reserved names (the installer script, the list file and its signature).
bool IsPlainFileName(std::string_view name, const std::vector<std::string>& reserved = {});

// Check must name a file inside the program folder: a relative path of plain parts (no empty,
// "." or ".." part, no backslash, no control character).
bool IsInsideProgramFolderPath(std::string_view path);

// The part of an address after its last "/" (the whole address when it has none).
std::string LastPathPart(const std::string& address);
