#pragma once

#include <string>

#include <sys/types.h>

// The folder a dump is written into: the crashed program's working folder, opened through
// /proc so that it is the very folder the program had. A dump is only written into a folder
// that belongs to the user; each file is made as a fresh temporary file with mode 0600 and
// then renamed over its name, so a symbolic link of that name is replaced, never followed,
// and a half-written file never takes the name.
class DumpFolder {
public:
    explicit DumpFolder(pid_t pid);
    ~DumpFolder();
    DumpFolder(const DumpFolder&) = delete;
    DumpFolder& operator=(const DumpFolder&) = delete;

    // The folder's path as text, for messages ("" when it could not be named).
    const std::string& Path() const { return m_path; }
    std::string FilePath(const std::string& name) const { return m_path + "/" + name; }

    // Starts the file `name`: 0, or the error number (EACCES for a folder that is not the
    // user's own). Fd() is then open for writing.
    int Create(const std::string& name);
    int Fd() const { return m_fd; }
    // Gives the written file its name: 0 or the error number.
    int Commit();
    // Drops the file being written.
    void Abandon();

private:
    int m_dir = -1;
    int m_openError = 0;
    std::string m_path;
    int m_fd = -1;
    std::string m_name;
    std::string m_tempName;
};
