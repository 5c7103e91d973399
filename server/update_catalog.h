#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvdemo {

// The published update: the files of one folder (plain files only, names without path
// separators or characters the client's installer refuses) with their MD5 digests, and the
// update list that names them.
struct UpdateFile {
    std::string name;
    std::string path;
    std::string md5; // 32 lower-case hex digits
    uint64_t size = 0;
};

struct UpdateListInfo {
    std::string check = "quorvex";
    std::string version = "4.0.0.0";
    std::string date;     // yyyy-MM-dd; empty: today
    int32_t level = 1;
    int32_t rate = 0;
    std::string busyStart = "09:30:00";
    std::string busyEnd = "11:30:00";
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

// MD5 of a file in lower-case hex; nothing when it cannot be read.
std::optional<std::string> FileMd5(const std::string& path);

} // namespace qvdemo
