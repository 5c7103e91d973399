#pragma once

#include <string>

#include <sys/types.h>

// The folder a dump is written into: the crashed program's working folder, opened through
// /proc so that it is the very folder the program had, at any depth. It is used only when it
// belongs to the user and nobody else may write to it; otherwise the dump goes to the user's
// private crash folder ($XDG_STATE_HOME/Quorvex/crash, mode 0700). Every file is made under the
// folder's descriptor as a fresh temporary file (O_EXCL, O_NOFOLLOW, mode 0600) and then
// renamed over its name, so a symbolic link of that name is replaced, never followed, and a
// half-written file never takes the name. The written file stays open: whatever is done with
// it afterwards reads that descriptor, never the name again.
class DumpFolder {
public:
    explicit DumpFolder(pid_t pid);
    ~DumpFolder();
    DumpFolder(const DumpFolder&) = delete;
    DumpFolder& operator=(const DumpFolder&) = delete;

    // The folder's path as text, for messages; "/proc/PID/cwd" when its name is longer than a
    // path may be.
    const std::string& Path() const { return m_path; }
    std::string FilePath(const std::string& name) const { return m_path + "/" + name; }
    // Why the working folder was not used, for the log; empty when it was.
    const std::string& Note() const { return m_note; }

    // Starts the file `name`: 0, or the error number. Fd() is then open for reading and writing.
    int Create(const std::string& name);
    int Fd() const { return m_fd; }
    // Gives the written file its name: 0 or the error number. Fd() stays open on success.
    int Commit();
    // The committed file's descriptor, from now on the caller's to close.
    int TakeFd();
    // Drops the file being written (or closes the committed one).
    void Abandon();

private:
    int m_dir = -1;
    int m_openError = 0;
    std::string m_path;
    std::string m_note;
    int m_fd = -1;
    std::string m_name;
    std::string m_tempName;
};

// The private crash folder, made when missing (mode 0700) and checked to be the user's own:
// its descriptor, or -1 with `error` set. `path` receives its path.
int OpenPrivateCrashFolder(std::string* path, int* error);
