#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvdemo {

// The published update: the files of one folder (plain files only, names without path
// separators or characters the client's installer refuses) with their sizes and MD5 and
// SHA-256 digests, and the update list that names them, with its expiry and serial.
struct UpdateFile {
    std::string name;
    std::string path;
    std::string md5; // 32 lower-case hex digits
    std::string sha256;
    uint64_t size = 0;
};

struct UpdateListInfo {
    std::string check = "quorvex";
    std::string version = "4.0.0.0";
    std::string date;     // yyyy-MM-dd; empty: the day it was published (local time)
    int32_t level = 1;
    int32_t rate = 0;
    std::string busyStart = "09:30:00";
    std::string busyEnd = "11:30:00";
    // The list's expiry (UTC, yyyy-MM-ddTHH:mm:ssZ); empty: validDays after it was published.
    std::string expires;
    int32_t validDays = 7;
    // When the list was published (seconds since the epoch; 0: when it is built). An empty
    // date and expiry are counted from it, so the list and its signature, fetched apart, are
    // the same document even when a second or a day turns between the two requests.
    int64_t publishedSecs = 0;
    // Raised by the publisher for every new list; clients refuse a lower one than they saw.
    std::string serial = "1";
};

class UpdateCatalog {
public:
    // Reads the folder; false (with a message) when it cannot be read. An empty folder name
    // publishes no file.
    bool Scan(const std::string& dir, std::string& error);

    const std::vector<UpdateFile>& Files() const { return m_files; }
    const UpdateFile* Find(const std::string& name) const;

    // The update list document; file addresses are `baseUrl` + the percent-encoded name.
    std::string BuildList(const UpdateListInfo& info, const std::string& baseUrl) const;

    // File names the service publishes: no separators, quotes or shell characters.
    static bool IsPublishableName(const std::string& name);

private:
    std::vector<UpdateFile> m_files;
};

// MD5 and SHA-256 of a file in one read; nothing when it cannot be read.
std::optional<std::pair<std::string, std::string>> FileMd5AndSha256(const std::string& path);

} // namespace qvdemo
