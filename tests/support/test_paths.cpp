/*
 * Gives tests their files and environment: finding shared data, reading and writing whole files,
 * and guards that undo their changes on destruction. The temporary folder and environment guards
 * work by path and name. The deep folder guard instead keeps a descriptor per level, since its
 * full path outgrows what one system call accepts, and works relative to those descriptors.
 */
#include "test_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string SharedDataDir()
{
    namespace fs = std::filesystem;
    // A value that names no directory is passed over for the source tree's folder; with neither,
    // the result is empty.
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
    // mkdtemp fills in the X's inside tmpl itself; on failure the path stays empty, and the
    // destructor then removes nothing.
    char* p = mkdtemp(tmpl.data());
    m_path = p != nullptr ? p : "";
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!m_path.empty()) {
        // Without owner rights on the folder, remove_all could not list or empty it.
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
    // Copied before the change, because setenv may invalidate the pointer; m_had tells an unset
    // variable from an empty one.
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

namespace {
const std::string kDeepStep(200, 'd');
}

DeepFolder::DeepFolder(const std::string& top)
{
    m_levels.push_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each level adds 201 characters with its slash: 4096 / 201 + 2 is 22 levels, or 4422
    // characters, past 4096.
    for (int i = 0; i < 4096 / 201 + 2 && m_levels.back() >= 0; ++i) {
        if (::mkdirat(m_levels.back(), kDeepStep.c_str(), 0700) != 0)
            break;
        m_levels.push_back(::openat(m_levels.back(), kDeepStep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
}

DeepFolder::~DeepFolder()
{
    // Whatever the bottom holds, then each folder from the parent's descriptor.
    if (m_levels.back() >= 0) {
        // closedir closes the descriptor it was given, so a duplicate is handed over and the
        // original still serves unlinkat.
        if (DIR* dir = ::fdopendir(::dup(m_levels.back()))) {
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(dir))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(dir);
            for (const std::string& n : names)
                ::unlinkat(m_levels.back(), n.c_str(), 0);
        }
    }
    // Deepest first, as AT_REMOVEDIR takes only empty folders.
    for (size_t i = m_levels.size() - 1; i > 0; --i) {
        if (m_levels[i] >= 0)
            ::close(m_levels[i]);
        ::unlinkat(m_levels[i - 1], kDeepStep.c_str(), AT_REMOVEDIR);
    }
    if (m_levels[0] >= 0)
        ::close(m_levels[0]);
}

std::string DeepFolder::Read(const std::string& name) const
{
    std::string bytes;
    // A missing file or a symbolic link fails to open and reads as empty.
    const int fd = ::openat(m_levels.back(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char buf[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        ::close(fd);
    return bytes;
}
