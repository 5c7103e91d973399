#include "diag/dump_folder.h"

#include <cerrno>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DumpFolder::DumpFolder(pid_t pid)
{
    const std::string cwd = "/proc/" + std::to_string(pid) + "/cwd";
    char path[4096];
    const ssize_t n = ::readlink(cwd.c_str(), path, sizeof path - 1);
    if (n > 0)
        m_path.assign(path, static_cast<size_t>(n));
    m_dir = ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dir < 0)
        m_openError = errno;
}

DumpFolder::~DumpFolder()
{
    Abandon();
    if (m_dir >= 0)
        ::close(m_dir);
}

int DumpFolder::Create(const std::string& name)
{
    Abandon();
    if (m_dir < 0)
        return m_openError != 0 ? m_openError : ENOENT;
    struct stat st {};
    if (::fstat(m_dir, &st) != 0)
        return errno;
    // Somebody else's folder (a shared or system folder the program was started in) gets no
    // file holding the program's memory.
    if (st.st_uid != ::geteuid())
        return EACCES;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = "." + name + "." + std::to_string(random() % 1000000000u);
        const int fd = ::openat(m_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_name = name;
            m_tempName = temp;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int DumpFolder::Commit()
{
    if (m_fd < 0)
        return EBADF;
    int error = 0;
    if (::fsync(m_fd) != 0)
        error = errno;
    if (::close(m_fd) != 0 && error == 0)
        error = errno;
    m_fd = -1;
    if (error == 0 && ::renameat(m_dir, m_tempName.c_str(), m_dir, m_name.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlinkat(m_dir, m_tempName.c_str(), 0);
    m_tempName.clear();
    return error;
}

void DumpFolder::Abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_tempName.empty() && m_dir >= 0)
        ::unlinkat(m_dir, m_tempName.c_str(), 0);
    m_tempName.clear();
}
