#include "diag/dump_folder.h"

#include <cerrno>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/program_folder.h"

namespace {

// A folder the dump may go into: the user's own, and nobody else may put a file (or a link)
// into it between the write and the upload.
bool Private(const struct stat& st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

int OpenPrivateCrashFolder(std::string* path, int* error)
{
    const std::string state = UserStateFolder();
    if (state.empty()) {
        *error = ENOENT;
        return -1;
    }
    *path = state + "/crash";
    // Every missing folder on the way, each made for the user alone.
    if (!MakeFolders(*path, 0700)) {
        *error = errno != 0 ? errno : ENOTDIR;
        return -1;
    }
    const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *error = errno;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        *error = EACCES;
        return -1;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

DumpFolder::DumpFolder(pid_t pid)
{
    const std::string cwd = "/proc/" + std::to_string(pid) + "/cwd";
    std::vector<char> path(4096);
    const ssize_t n = ::readlink(cwd.c_str(), path.data(), path.size());
    // Longer than a path may be: named by the link, which holds while the program lives.
    m_path = n > 0 && static_cast<size_t>(n) < path.size() ? std::string(path.data(), static_cast<size_t>(n)) : cwd;
    m_dir = ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (m_dir >= 0 && ::fstat(m_dir, &st) == 0 && Private(st))
        return;
    if (m_dir < 0 && errno != EACCES && errno != EPERM) {
        m_openError = errno;
        return;
    }
    // A folder others may write to (a shared or system folder the program was started in)
    // gets no file holding the program's memory.
    const std::string working = m_path;
    if (m_dir >= 0)
        ::close(m_dir);
    m_dir = OpenPrivateCrashFolder(&m_path, &m_openError);
    m_note = "the working folder " + working + " is not the user's alone; the dump goes to " + m_path;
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
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = "." + name + "." + std::to_string(random() % 1000000000u);
        const int fd = ::openat(m_dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (error == 0 && ::renameat(m_dir, m_tempName.c_str(), m_dir, m_name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::close(m_fd);
        m_fd = -1;
        ::unlinkat(m_dir, m_tempName.c_str(), 0);
    }
    m_tempName.clear();
    return error;
}

int DumpFolder::TakeFd()
{
    const int fd = m_tempName.empty() ? m_fd : -1;
    if (fd >= 0)
        m_fd = -1;
    return fd;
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
