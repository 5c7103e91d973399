#include "test_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string SharedDataDir()
{
    namespace fs = std::filesystem;
    if (const char* d = std::getenv("QUORVEX_SHARED_DATA"); d != nullptr && fs::is_directory(d))
        return d;
    fs::path p = fs::path(QUORVEX_SOURCE_DIR).parent_path() / "shared" / "data";
    if (fs::is_directory(p))
        return p.string();
    return {};
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    m_path = p != nullptr ? p : "";
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!m_path.empty()) {
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name)
{
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had)
        m_old = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char* name) : m_name(name)
{
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had)
        m_old = old;
    unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}
