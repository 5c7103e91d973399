#include "platform/program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string ExecutablePath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ProgramFolder()
{
    if (const char* dir = std::getenv("QUORVEX_PROGRAM_DIR"); dir != nullptr && *dir != '\0') {
        std::string s(dir);
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    }
    return std::filesystem::path(ExecutablePath()).parent_path().string();
}

std::string ProgramFile(const std::string& name)
{
    return ProgramFolder() + "/" + name;
}
