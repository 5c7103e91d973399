/*
 * Produces a shell script that puts verified downloads into the program folder once the program
 * has exited, starts it as a separate process, and reads the record a failed install leaves.
 * BuildInstallerScript only makes text; WriteInstallerScript feeds it from a CAutoUpdate and saves
 * the result, and StartInstallerScript spawns it. The script copies all files beside their
 * targets, then renames old files aside and new ones in, and finally starts the program; a failed
 * copy or rename undoes the work and writes Update.failed. TakeFailedInstall turns that record
 * into the store values CheckForUpdate consults.
 */
#include "update/installer_script.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/diag_log.h"
#include "platform/file_io.h"
#include "platform/terminal_text.h"
#include "platform/user_store.h"
#include "update/list_metadata.h"
#include "update/update_list.h"

extern char** environ;

namespace {

// Staged copies are named by their place in the list, so that a long name cannot grow past
// the file system's limit; no listed file may take such a name.
constexpr const char* kStagePrefix = ".quorvex-update.";
// Old files set aside while the new ones go into place, named the same way.
constexpr const char* kBackupPrefix = ".quorvex-backup.";

bool IsAbsoluteFolder(const std::string& path)
{
    // The length test refuses "/" itself, which would otherwise pass as both first and last
    // character.
    return path.size() > 1 && path.front() == '/' && path.back() == '/';
}

std::string WithoutTrailingSlash(std::string path)
{
    // Stopping at one character keeps "/" from becoming empty; "/opt/app//" becomes "/opt/app".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The fixed part: waiting for the program, the two steps of a copy, and going back.
constexpr const char* kPrologue =
    "set -u\n"
    "# Wait until the program has exited; one that has ended but is not yet reaped is gone too.\n"
    "while kill -0 \"$pid\" 2>/dev/null; do\n"
    "    state=$(cat \"/proc/$pid/stat\" 2>/dev/null) || break\n"
    "    case ${state##*) } in Z*) break ;; esac\n"
    "    sleep 0.2\n"
    "done\n"
    "# stage SOURCE TARGET TEMP: copy SOURCE beside TARGET under TEMP with TARGET's mode. A\n"
    "# target that is a folder or has no write permission is not replaced.\n"
    "stage() {\n"
    "    if [ -d \"$2\" ]; then echo \"not a file: $2\" >&2; return 1; fi\n"
    "    if [ -e \"$2\" ]; then\n"
    "        case $(stat -L -c %A -- \"$2\") in\n"
    "        ??w*) ;;\n"
    "        *) echo \"read-only: $2\" >&2; return 1 ;;\n"
    "        esac\n"
    "    fi\n"
    "    cp -f -- \"$1\" \"$3\" || return 1\n"
    "    if [ -e \"$2\" ]; then chmod --reference=\"$2\" -- \"$3\" || return 1; fi\n"
    "    return 0\n"
    "}\n"
    "start() {\n"
    "    (cd -- \"$dir\" && exec \"$prog\" </dev/null >/dev/null 2>&1) &\n"
    "}\n"
    "# fail REASON: put every replaced file back, leave the reason for the program's next start\n"
    "# and start the old program again. The downloads stay for a later run.\n"
    "fail() {\n"
    "    restore\n"
    "    echo \"升级失败：$1\" >&2\n"
    "    if printf 'version=%s\\nserial=%s\\nreason=%s\\n' \"$ver\" \"$serial\" \"$1\" >\"$dl/Update.failed.tmp\"; then\n"
    "        mv -f -- \"$dl/Update.failed.tmp\" \"$dl/Update.failed\"\n"
    "    fi\n"
    "    echo \"update not installed; the old files are back, the downloaded files stay in $dl\" >&2\n"
    "    start\n"
    "    exit 1\n"
    "}\n";

} // namespace

// The shell expands nothing between single quotes, so only the quote character needs care: the
// string is closed, an escaped quote added and the string reopened. The text it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// Returns an empty string for input it refuses, and one bad name is enough, so a script for part
// of an update is never made.
std::string BuildInstallerScript(const InstallerScriptInput& in)
{
    // The pid must be positive because `kill -0` with zero or a negative number addresses process
    // groups, not one process. Equal folders are refused because the script's last command deletes
    // the download folder with everything in it.
    if (in.waitPid <= 0 || !IsAbsoluteFolder(in.moduleDir) || !IsAbsoluteFolder(in.downloadDir) ||
        in.modulePath.empty() || in.modulePath.front() != '/' ||
        WithoutTrailingSlash(in.downloadDir) == WithoutTrailingSlash(in.moduleDir))
        return {};
    for (const std::string& name : in.names) {
        if (!IsPlainFileName(name, {kInstallerScriptName, kInstallerLogName, kInstallFailedName}) ||
            name.rfind(kStagePrefix, 0) == 0 || name.rfind(kBackupPrefix, 0) == 0)
            return {};
    }

    std::string s = "#!/bin/sh\n# Installs a downloaded update once the program has exited, or puts everything back.\n";
    s += "pid=" + std::to_string(in.waitPid) + "\n";
    s += "dl=" + ShellQuote(WithoutTrailingSlash(in.downloadDir)) + "\n";
    s += "dir=" + ShellQuote(in.moduleDir) + "\n";
    s += "prog=" + ShellQuote(in.modulePath) + "\n";
    s += "ver=" + ShellQuote(TerminalSafe(in.version)) + "\n";
    s += "serial=" + std::to_string(in.serial) + "\n";

    const size_t n = in.names.size();
    std::vector<std::string> staged, backup, target;
    // Staged and backup files lie in the target's own folder, so each later mv is a rename. The
    // flags need their 0 here: under the prologue's `set -u`, restore would stop at an unset one
    // if a copy failed early.
    for (size_t i = 0; i < n; ++i) {
        staged.push_back(ShellQuote(in.moduleDir + kStagePrefix + std::to_string(i)));
        backup.push_back(ShellQuote(in.moduleDir + kBackupPrefix + std::to_string(i)));
        target.push_back(ShellQuote(in.moduleDir + in.names[i]));
        // moved_i: the old file is set aside; placed_i: the new one is in its place.
        s += "moved" + std::to_string(i) + "=0 placed" + std::to_string(i) + "=0\n";
    }
    // Going back, last replacement first: an old file set aside returns over whatever is in
    // its place; a new file where there was none goes.
    s += "restore() {\n";
    // Testing before decrementing visits n-1 down to 0 with an unsigned index, and skips the body
    // when n is 0.
    for (size_t k = n; k-- > 0;) {
        const std::string i = std::to_string(k);
        // Say file 1 of 0, 1 and 2 was set aside but its replacement failed: moved1 is 1, so its
        // backup returns; file 0 has both flags set, and its backup is moved over the new file;
        // file 2 has neither and is left alone.
        s += "    if [ \"$moved" + i + "\" = 1 ]; then mv -f -T -- " + backup[k] + " " + target[k] +
             " || echo \"cannot put back " + TerminalSafe(in.names[k]) + "\" >&2\n";
        s += "    elif [ \"$placed" + i + "\" = 1 ]; then rm -f -- " + target[k] + "; fi\n";
    }
    s += "    rm -f --";
    for (const std::string& t : staged)
        s += " " + t;
    s += "\n    :\n}\n";
    // The wait runs as soon as the shell reaches this text, so only variables and restore, which
    // fail calls, may come before it. In the wait, `${state##*) }` cuts through the last ") ", as
    // a process name may contain one: "12 (a) b) Z 1" leaves "Z 1".
    s += kPrologue;

    // All copies are made before the first target is touched, so a full disk or a read-only target
    // is met while the installed files are still unchanged.
    for (size_t i = 0; i < n; ++i) {
        s += "stage " + ShellQuote(in.downloadDir + in.names[i]) + " " + target[i] + " " + staged[i] +
             " || fail " + ShellQuote("cannot stage " + TerminalSafe(in.names[i])) + "\n";
    }
    // Every old file is kept aside until all the new ones are in place.
    for (size_t k = 0; k < n; ++k) {
        const std::string i = std::to_string(k);
        // `-e` follows links and is false for a dangling one, so `-L` is tested too; otherwise
        // such a link would be replaced with no backup. `-T` keeps mv from moving a file into a
        // folder that has the target's name.
        s += "if [ -e " + target[k] + " ] || [ -L " + target[k] + " ]; then mv -f -T -- " + target[k] + " " + backup[k] +
             " || fail " + ShellQuote("cannot set aside " + TerminalSafe(in.names[k])) + "; moved" + i + "=1; fi\n";
        s += "mv -f -T -- " + staged[k] + " " + target[k] + " || fail " +
             ShellQuote("cannot replace " + TerminalSafe(in.names[k])) + "\nplaced" + i + "=1\n";
    }
    // No step after this calls fail, so the backups are no longer needed.
    if (n > 0) {
        s += "rm -f --";
        for (const std::string& b : backup)
            s += " " + b;
        s += "\n";
    }
    s += "start\n";
    // This also deletes the script and its log. Both are already open, and an unlinked file stays
    // usable until it is closed.
    s += "rm -rf -- \"$dl\"\n";
    return s;
}

std::string WriteInstallerScript(const CAutoUpdate& update, const std::vector<VerifiedUpdateFile>& files)
{
    const std::string path = update.DownloadDir() + kInstallerScriptName;
    InstallerScriptInput in;
    // This must run inside the program itself, since the script waits for this very process to
    // end.
    in.waitPid = ::getpid();
    in.moduleDir = update.ModuleDir();
    in.modulePath = update.ModulePath();
    in.downloadDir = update.DownloadDir();
    in.version = update.NewVersion();
    in.serial = update.ListSerial();
    for (const VerifiedUpdateFile& f : files)
        in.names.push_back(f.item.Name);
    const std::string text = BuildInstallerScript(in);
    // Refused input and a failed write both give an empty path, which makes DownloadUpdate report
    // failure.
    if (text.empty() || !WriteFileAtomically(path, text, 0700)) {
        DiagLogf("创建更新批处理文件“%s”失败！\n", TerminalSafe(path).c_str());
        return {};
    }
    return path;
}

// Returns true once the shell has been spawned; how the install went is learned only later,
// through the record TakeFailedInstall reads. Each `ok = ok &&` step is skipped after a failure,
// so both destroy calls are still reached.
bool StartInstallerScript(const std::string& script, const std::string& downloadDir)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    const std::string log = downloadDir + kInstallerLogName;
    // A new session detaches the script from the program's terminal. The mask and the default
    // handlers are set because a child would otherwise inherit blocked and ignored signals.
    bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0;
    ok = ok && posix_spawn_file_actions_addchdir_np(&actions, downloadDir.c_str()) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) == 0;
    // File actions run in the order they were added: descriptor 1 must be the log before 2 is
    // copied from it, and the closing of 3 and above comes last.
    ok = ok && posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t child = 0;
    if (ok) {
        char sh[] = "sh";
        char dashes[] = "--";
        std::string scriptArg = script;
        char* argv[] = {sh, dashes, scriptArg.data(), nullptr};
        // posix_spawn returns the error number instead of setting errno, so rc is what gets
        // logged.
        const int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
        if (rc != 0) {
            DiagLogf("启动更新批处理程序失败：%s\n", std::strerror(rc));
            ok = false;
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

std::string FailedInstall::Message() const
{
    return "升级失败：" + reason + "（详见 " + logPath + "）";
}

std::optional<FailedInstall> TakeFailedInstall(const std::string& downloadDir)
{
    const std::string path = downloadDir + kInstallFailedName;
    const auto text = ReadFileLimited(path, 64 * 1024);
    if (!text)
        return std::nullopt;
    FailedInstall f;
    f.logPath = downloadDir + kInstallerLogName;
    size_t at = 0;
    while (at < text->size()) {
        // A last line without a newline ends at the text's size; `at` then becomes size + 1 and
        // the loop stops.
        const size_t end = std::min(text->find('\n', at), text->size());
        const std::string_view line(text->data() + at, end - at);
        at = end + 1;
        // Splitting at the first "=" lets a reason contain further ones; lines without any are
        // skipped.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "version")
            f.version = TerminalSafe(value);
        else if (key == "serial")
            f.serial = ParseSerial(value).value_or(0);
        else if (key == "reason")
            f.reason = TerminalSafe(value);
    }
    if (f.reason.empty())
        f.reason = "原因不明";
    // Told once: the record goes, and the version waits for a newer list.
    UserStore::Changes changes;
    // CheckForUpdate compares this pair with the next list. A serial that did not parse was taken
    // as 0, so a list with serial 1 or higher may offer the version again.
    changes.SetString(kStoreFailedVersion, f.version).SetString(kStoreFailedSerial, std::to_string(f.serial));
    if (!UserStore().Apply(changes))
        DiagLog("升级失败的版本无法记入用户设置！\n");
    ::unlink(path.c_str());
    DiagLogf("%s\n", f.Message().c_str());
    return f;
}
