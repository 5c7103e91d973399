/*
 * Decides which folder holds the program's files and fills a user's folder from the installed
 * defaults. ChooseProgramFolder weighs the environment, the marker file and write access, and
 * records its reasons in a ProgramFolderChoice, which PrepareProgramFolder then acts on. Nothing
 * is cached: ProgramFolder and ProgramFile work the choice out again on each call, so a changed
 * environment variable shows at once.
 */
#include "platform/program_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/diag_log.h"
#include "platform/file_io.h"

namespace {

// Installed defaults are small text and picture files; anything bigger is not one.
constexpr size_t kMaxDefaultFileBytes = 64u << 20;

// Stops at one character, so "/" stays "/" while "/opt/q//" becomes "/opt/q".
std::string WithoutTrailingSlashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// HOME wins when it is an absolute path; unset, empty or relative, it gives way to the account
// entry. Empty when neither yields an absolute path.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // getpwuid_r returns 0 with `found` null when the user has no entry, so both are checked. The
    // strings of `pw` lie in `buf`; returning std::string copies the path before `buf` goes.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// Copies `from` to `to` unless `to` exists. The copy is written under a temporary name and
// linked into place, so a start that dies halfway never leaves a cut-off settings file that
// later starts would keep.
bool CopyIfMissing(const std::string& from, const std::string& to)
{
    int error = 0;
    auto bytes = ReadFileLimited(from, kMaxDefaultFileBytes, &error);
    if (!bytes) {
        DiagLogf("program folder: cannot read the default %s: %s", from.c_str(), std::strerror(error));
        return false;
    }
    // The temporary file sits beside the target because a hard link cannot cross file systems, and
    // the process id keeps two simultaneous starts apart.
    const std::string tmp = to + ".part-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (!WriteNewFile(tmp, *bytes, 0600)) {
        DiagLogf("program folder: cannot write %s: %s", tmp.c_str(), std::strerror(errno));
        return false;
    }
    // link() refuses an existing target, where rename() would replace it, so a file that appeared
    // since the caller looked survives.
    const bool linked = ::link(tmp.c_str(), to.c_str()) == 0;
    // Saved before unlink() can overwrite errno.
    const int linkError = errno;
    ::unlink(tmp.c_str());
    // EEXIST counts as success: the target is there, whoever made it.
    if (!linked && linkError != EEXIST) {
        DiagLogf("program folder: cannot create %s: %s", to.c_str(), std::strerror(linkError));
        return false;
    }
    return true;
}

} // namespace

std::string ExecutablePath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

namespace {

// XDG rules: a relative value of the variable is invalid and ignored.
std::string XdgFolder(const char* variable, const char* underHome)
{
    // With XDG_DATA_HOME "/data/" the result is "/data/Quorvex"; with "data" the variable is
    // skipped and the home folder "/home/u" gives "/home/u/.local/share/Quorvex".
    if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/')
        return WithoutTrailingSlashes(xdg) + "/Quorvex";
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return WithoutTrailingSlashes(home) + underHome + "/Quorvex";
}

} // namespace

std::string UserDataFolder()
{
    return XdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string UserStateFolder()
{
    return XdgFolder("XDG_STATE_HOME", "/.local/state");
}

ProgramFolderChoice ChooseProgramFolder(const std::string& installFolder)
{
    ProgramFolderChoice c;
    c.installFolder = WithoutTrailingSlashes(installFolder);

    const std::string marker = c.installFolder + "/" + kSystemInstallMarker;
    struct stat st {};
    // The marker is tested before write access, so it also holds for a user who may write there.
    // The access test fails for a folder that does not exist too, which then counts as a system
    // install.
    if (::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        c.systemInstall = true;
        c.systemInstallReason = c.installFolder + " is a system-wide install (" + marker + ")";
    } else if (::access(c.installFolder.c_str(), W_OK) != 0) {
        c.systemInstall = true;
        c.systemInstallReason = c.installFolder + " is not writable (" + std::strerror(errno) + ")";
    }

    // The override comes after the install check and leaves systemInstall as found, so a caller
    // still learns that the executable's folder is off limits. An empty value counts as unset.
    if (const char* dir = std::getenv("QUORVEX_PROGRAM_DIR"); dir != nullptr && *dir != '\0') {
        c.folder = WithoutTrailingSlashes(dir);
        c.overridden = true;
    } else if (c.systemInstall) {
        c.folder = UserDataFolder();
        // Without a home there is nowhere else to go: the install folder is read, and what
        // cannot be written there fails and is logged where it happens.
        if (c.folder.empty())
            c.folder = c.installFolder;
    } else {
        c.folder = c.installFolder;
    }
    return c;
}

ProgramFolderChoice ChooseProgramFolder()
{
    return ChooseProgramFolder(std::filesystem::path(ExecutablePath()).parent_path().string());
}

std::string ProgramFolder()
{
    return ChooseProgramFolder().folder;
}

std::string ProgramFile(const std::string& name)
{
    return ProgramFolder() + "/" + name;
}

bool PrepareProgramFolder(const ProgramFolderChoice& choice, std::string* error)
{
    // A folder named by the variable or a per-user install is used as it is: nothing is created or
    // copied.
    if (choice.overridden || !choice.systemInstall)
        return true;
    DiagLogf("program folder: %s; using %s", choice.systemInstallReason.c_str(), choice.folder.c_str());
    // The two are equal when ChooseProgramFolder found no data folder and fell back to the install
    // folder.
    if (choice.folder == choice.installFolder) {
        *error = "no home folder for the program's files (HOME is not set)";
        return false;
    }
    if (!MakeFolders(choice.folder, 0700)) {
        *error = "cannot create " + choice.folder + ": " + std::strerror(errno);
        return false;
    }

    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(choice.installFolder, ec);
    // Not fatal: the user's folder exists by now, so the start goes on without the defaults.
    if (ec) {
        DiagLogf("program folder: cannot list %s: %s", choice.installFolder.c_str(), ec.message().c_str());
        return true;
    }
    // increment(ec) reports a read error instead of throwing, and clears `ec` on success, so one
    // entry whose status failed does not end the loop.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        // status() follows symbolic links, so a link to a regular file is copied as that file's
        // content.
        const fs::file_status s = it->status(ec);
        if (ec || !fs::is_regular_file(s) || name == kSystemInstallMarker)
            continue;
        constexpr auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // One execute bit for anybody is enough to skip a file: mode 0755 is left out, 0644 is
        // copied.
        if ((s.permissions() & exec) != fs::perms::none)
            continue;
        const std::string target = choice.folder + "/" + name;
        struct stat st {};
        // lstat() sees the link itself, so even a dangling link put there by the user counts as
        // present and is left alone.
        if (::lstat(target.c_str(), &st) == 0)
            continue;
        if (CopyIfMissing(it->path().string(), target))
            DiagLogf("program folder: %s copied from the installed defaults", name.c_str());
    }
    return true;
}
