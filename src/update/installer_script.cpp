#include "update/installer_script.h"

#include <cerrno>
#include <cstring>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/diag_log.h"
#include "platform/file_io.h"
#include "update/update_list.h"

extern char** environ;

namespace {

// Staged copies are named by their place in the list, so that a long name cannot grow past
// the file system's limit; no listed file may take such a name.
constexpr const char* kStagePrefix = ".quorvex-update.";

bool IsAbsoluteFolder(const std::string& path)
{
    return path.size() > 1 && path.front() == '/' && path.back() == '/';
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The fixed part: waiting for the program, and the two steps of a copy.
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
    "stop() {\n"
    "    echo \"update not installed; the downloaded files stay in $dl\" >&2\n"
    "    exit 1\n"
    "}\n";

} // namespace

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

std::string BuildInstallerScript(const InstallerScriptInput& in)
{
    if (in.waitPid <= 0 || !IsAbsoluteFolder(in.moduleDir) || !IsAbsoluteFolder(in.downloadDir) ||
        in.modulePath.empty() || in.modulePath.front() != '/' ||
        WithoutTrailingSlash(in.downloadDir) == WithoutTrailingSlash(in.moduleDir))
        return {};
    for (const std::string& name : in.names) {
        if (!IsPlainFileName(name, {kInstallerScriptName, kInstallerLogName}) || name.rfind(kStagePrefix, 0) == 0)
            return {};
    }

    std::string s = "#!/bin/sh\n# Installs a downloaded update once the program has exited.\n";
    s += "pid=" + std::to_string(in.waitPid) + "\n";
    s += "dl=" + ShellQuote(WithoutTrailingSlash(in.downloadDir)) + "\n";
    s += kPrologue;

    std::vector<std::string> staged;
    for (size_t i = 0; i < in.names.size(); ++i) {
        const std::string temp = ShellQuote(in.moduleDir + kStagePrefix + std::to_string(i));
        staged.push_back(temp);
        std::string undo = "rm -f --";
        for (const std::string& t : staged)
            undo += " " + t;
        s += "stage " + ShellQuote(in.downloadDir + in.names[i]) + " " + ShellQuote(in.moduleDir + in.names[i]) +
             " " + temp + " || { " + undo + "; stop; }\n";
    }
    for (size_t i = 0; i < in.names.size(); ++i)
        s += "mv -f -T -- " + staged[i] + " " + ShellQuote(in.moduleDir + in.names[i]) + " || stop\n";

    s += "cd -- " + ShellQuote(in.moduleDir) + " && " + ShellQuote(in.modulePath) +
         " </dev/null >/dev/null 2>&1 &\n";
    s += "rm -rf -- \"$dl\"\n";
    return s;
}

std::string WriteInstallerScript(const CAutoUpdate& update, const std::vector<VerifiedUpdateFile>& files)
{
    const std::string path = update.DownloadDir() + kInstallerScriptName;
    InstallerScriptInput in;
    in.waitPid = ::getpid();
    in.moduleDir = update.ModuleDir();
    in.modulePath = update.ModulePath();
    in.downloadDir = update.DownloadDir();
    for (const VerifiedUpdateFile& f : files)
        in.names.push_back(f.item.Name);
    const std::string text = BuildInstallerScript(in);
    if (text.empty() || !WriteFileAtomically(path, text, 0700)) {
        DiagLogf("创建更新批处理文件“%s”失败！\n", PrintableName(path).c_str());
        return {};
    }
    return path;
}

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
    bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0;
    ok = ok && posix_spawn_file_actions_addchdir_np(&actions, downloadDir.c_str()) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    ok = ok && posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) == 0;
    ok = ok && posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t child = 0;
    if (ok) {
        char sh[] = "sh";
        char dashes[] = "--";
        std::string scriptArg = script;
        char* argv[] = {sh, dashes, scriptArg.data(), nullptr};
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
