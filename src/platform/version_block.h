#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The version block every executable carries in its ELF section ".qv_version", written at
// build time from the project version. It holds the fixed 52-byte version record (signature
// 0xFEEF04BD, structure version 1.0, file and product versions as two 32-bit halves each,
// then flags, OS, type, subtype and date) and the texts FileVersion ("4, 0, 0, 0"),
// ProductVersion and PrivateBuild.
struct FixedVersionInfo {
    uint32_t signature;
    uint32_t structVersion;
    uint32_t fileVersionMS;
    uint32_t fileVersionLS;
    uint32_t productVersionMS;
    uint32_t productVersionLS;
    uint32_t fileFlagsMask;
    uint32_t fileFlags;
    uint32_t fileOS;
    uint32_t fileType;
    uint32_t fileSubtype;
    uint32_t fileDateMS;
    uint32_t fileDateLS;
};
static_assert(sizeof(FixedVersionInfo) == 52);

struct VersionInfo {
    FixedVersionInfo fixed{};
    std::string fileVersion;
    std::string productVersion;
    std::string privateBuild;

    // "4.0.0.0" from the fixed record's file version.
    std::string FileVersionDotted() const;
};

constexpr uint32_t kFixedVersionSignature = 0xFEEF04BD;

// The block of the running program (no file access needed).
VersionInfo OwnVersionInfo();

// Reads the block back from any executable file by path; nothing when the file has none or
// cannot be read.
std::optional<VersionInfo> ReadVersionInfo(const std::string& path);

// The decimal value of the PrivateBuild text (0 when it is not a number).
int32_t BuildNumberOf(const VersionInfo& info);
