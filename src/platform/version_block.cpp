/*
 * Embeds a fixed-layout version record in a section of the executable and reads such records back.
 * The running program's record is taken straight from memory; another file is loaded whole and its
 * ELF section table searched by name. Both ways end in FromRaw and so fill the same fields.
 */
#include "platform/version_block.h"

#include <cstring>
#include <elf.h>

#include "build_config.h"
#include "platform/file_io.h"

namespace {

constexpr char kMagic[16] = "QUORVEX-VERSION";

// Stored and read back as raw bytes, 164 in all. A change to the order or size of a field breaks
// the reading of executables built with the other layout.
struct RawVersionBlock {
    char magic[16];
    FixedVersionInfo fixed;
    char fileVersion[32];
    char productVersion[32];
    char privateBuild[32];
};

// Two steps, so that the argument is expanded first: a macro defined as 4 gives "4", not its own
// name.
#define QV_STR2(x) #x
#define QV_STR(x) QV_STR2(x)
#define QV_COMMA_VERSION                                                                      \
    QV_STR(QUORVEX_VERSION_MAJOR) ", " QV_STR(QUORVEX_VERSION_MINOR) ", " QV_STR(             \
        QUORVEX_VERSION_PATCH) ", " QV_STR(QUORVEX_VERSION_TWEAK)

// Kept by the linker through `used`; the reader below finds it by section name.
__attribute__((section(".qv_version"), used)) const RawVersionBlock g_versionBlock = {
    "QUORVEX-VERSION",
    {kFixedVersionSignature, 0x00010000,
     (QUORVEX_VERSION_MAJOR << 16) | QUORVEX_VERSION_MINOR,
     (QUORVEX_VERSION_PATCH << 16) | QUORVEX_VERSION_TWEAK,
     (QUORVEX_VERSION_MAJOR << 16) | QUORVEX_VERSION_MINOR,
     (QUORVEX_VERSION_PATCH << 16) | QUORVEX_VERSION_TWEAK,
     0x3F, 0, 0x40004 /* NT, 32-bit Windows */, 1 /* application */, 0, 0, 0},
    QV_COMMA_VERSION,
    QV_COMMA_VERSION,
    QUORVEX_PRIVATE_BUILD,
};

// Bounded by the width, so a field filled to the end without a closing zero is not read past.
std::string FieldText(const char* field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

VersionInfo FromRaw(const RawVersionBlock& raw)
{
    VersionInfo v;
    v.fixed = raw.fixed;
    v.fileVersion = FieldText(raw.fileVersion, sizeof raw.fileVersion);
    v.productVersion = FieldText(raw.productVersion, sizeof raw.productVersion);
    v.privateBuild = FieldText(raw.privateBuild, sizeof raw.privateBuild);
    return v;
}

template <typename T>
bool ReadAt(const std::string& file, uint64_t offset, T* out)
{
    // Written as a subtraction because offset + sizeof(T) could wrap for a huge offset taken from
    // the file.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    // Copied, since the offset need not be aligned for T.
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

} // namespace

std::string VersionInfo::FileVersionDotted() const
{
    return std::to_string(fixed.fileVersionMS >> 16) + "." + std::to_string(fixed.fileVersionMS & 0xFFFF)
        + "." + std::to_string(fixed.fileVersionLS >> 16) + "."
        + std::to_string(fixed.fileVersionLS & 0xFFFF);
}

VersionInfo OwnVersionInfo()
{
    return FromRaw(g_versionBlock);
}

std::optional<VersionInfo> ReadVersionInfo(const std::string& path)
{
    // Executables are tens of megabytes at most; a bigger file is not one of ours.
    auto file = ReadFileLimited(path, 512u << 20);
    if (!file)
        return std::nullopt;
    Elf64_Ehdr eh{};
    if (!ReadAt(*file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0
        || eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    // The header of the section that holds the names of the others; each sh_name is an offset into
    // it.
    Elf64_Shdr names{};
    if (eh.e_shstrndx >= eh.e_shnum
        || !ReadAt(*file, eh.e_shoff + uint64_t(eh.e_shstrndx) * sizeof(Elf64_Shdr), &names))
        return std::nullopt;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{};
        if (!ReadAt(*file, eh.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr), &sh))
            return std::nullopt;
        uint64_t nameOff = names.sh_offset + sh.sh_name;
        if (nameOff >= file->size())
            continue;
        if (std::strncmp(file->data() + nameOff, ".qv_version",
                         file->size() - nameOff) != 0)
            continue;
        RawVersionBlock raw{};
        // The first section of that name decides; if its content does not fit, the search does not
        // go on.
        if (sh.sh_size < sizeof raw || !ReadAt(*file, sh.sh_offset, &raw)
            || std::memcmp(raw.magic, kMagic, sizeof kMagic) != 0
            || raw.fixed.signature != kFixedVersionSignature)
            return std::nullopt;
        return FromRaw(raw);
    }
    return std::nullopt;
}

// Reads the leading digits only: "123-dev" gives 123, "dev" gives 0.
int32_t BuildNumberOf(const VersionInfo& info)
{
    int64_t n = 0;
    bool any = false;
    for (char c : info.privateBuild) {
        if (c < '0' || c > '9')
            break;
        any = true;
        n = n * 10 + (c - '0');
        // Checked after every digit, so the 64-bit sum cannot overflow; "2147483648" gives 0.
        if (n > INT32_MAX)
            return 0;
    }
    return any ? static_cast<int32_t>(n) : 0;
}
