#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Where crash dumps go: an installation setting, not part of the program. The file
// DumpUpload.xml in the program folder holds it (quorvex-demo-server --write-settings writes
// one for its development setup):
//
//     <DumpUpload>
//       <Host>dumps.example</Host> <Port>9932</Port> <User>u</User> <Password>p</Password>
//     </DumpUpload>
//
// The password is never logged; the file is written readable by its owner only.
struct DumpUploadSettings {
    static constexpr uint16_t kDefaultPort = 9932;
    static constexpr const char* kFileName = "DumpUpload.xml";

    std::string host;
    uint16_t port = kDefaultPort;
    std::string user;
    std::string password;
};

// Reads the file; nothing (with `error` set) when it is missing, malformed or names no host.
// A missing or invalid port means the default one.
std::optional<DumpUploadSettings> ReadDumpUploadSettings(const std::string& path, std::string* error);

// The document's text, and writing it atomically with mode 0600.
std::string DumpUploadSettingsDocument(const DumpUploadSettings& settings);
bool WriteDumpUploadSettings(const std::string& path, const DumpUploadSettings& settings);
