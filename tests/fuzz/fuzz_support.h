#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

// A property every input must keep. A failure aborts, so libFuzzer saves the input as a crash
// that goes into the corpus as a regression case once fixed.
#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

inline std::string_view AsText(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A private folder for the targets that go through files: made once per process, removed at
// its end; the targets empty it between inputs.
inline const std::string& FuzzFolder()
{
    // Never destroyed: the exit handler below still needs it.
    static const std::string& folder = *new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/qvfuzz.XXXXXX";
        if (::mkdtemp(path.data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzFolder(), ec);
        });
        return path;
    }());
    return folder;
}

// Empties the folder, keeping it.
inline void ClearFolder(const std::string& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
}
