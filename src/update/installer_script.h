#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "update/auto_update.h"

// The installer the update leaves in the download folder: a POSIX shell script (LF line ends)
// that waits until the program has exited, copies each verified file into the program folder
// in list order, starts the program again from its folder and removes the download folder.
//
// Nothing in it is read as shell syntax but the script's own text: every path is one
// single-quoted word ("'" written as '\''), and every operand follows "--". The copy goes in
// two steps so that no half-installed program is left: each file is first copied to a
// temporary name beside its target (taking the old file's mode, so an executable stays
// executable); only when every file is staged are they renamed into place, each old file
// being set aside first and kept until every rename has succeeded. A failure at any step
// (a target that cannot be replaced, a full disk, a rename refused) puts every old file back,
// writes the reason to "Update.log" and to "Update.failed" (with the version and the list's
// serial, for the next start), and starts the old program again; the downloads stay.
struct InstallerScriptInput {
    pid_t waitPid = 0;          // the program's process, waited for
    std::string moduleDir;      // absolute, with its trailing "/"
    std::string modulePath;     // absolute: started again at the end
    std::string downloadDir;    // absolute, with its trailing "/": removed at the end
    std::vector<std::string> names; // verified files in the download folder, in list order
    std::string version;        // the version being installed, and the serial of its list:
    uint64_t serial = 0;        // a failure names them so that it is not offered again
};

// A failed install, as the next start finds it: the version and the list serial, the reason
// and where the script's log is. Read once: the file goes and the failed version is recorded
// in the per-user store, so that version is not offered until a list with a higher serial.
struct FailedInstall {
    std::string version;
    uint64_t serial = 0;
    std::string reason; // terminal-safe
    std::string logPath;
    // "升级失败：" and the reason, with the log's place; plain text.
    std::string Message() const;
};
std::optional<FailedInstall> TakeFailedInstall(const std::string& downloadDir);

// The text of the script; empty when a folder is not absolute or a name is not a plain file
// name (the script would not know where it writes).
std::string BuildInstallerScript(const InstallerScriptInput& in);

// `text` as one single-quoted shell word.
std::string ShellQuote(const std::string& text);

// Writes the script into the download folder for the verified files of `update` and returns
// its path; empty (and "创建更新批处理文件“%s”失败！" in the log) when it could not be written.
// This is the update's installer writer (CAutoUpdate::SetInstallerWriter).
std::string WriteInstallerScript(const CAutoUpdate& update, const std::vector<VerifiedUpdateFile>& files);

// Starts the script with /bin/sh in a session of its own, the download folder as working
// folder, its output appended to "Update.log" there, and no descriptor of this process but
// those three: it outlives the program. True when it was started.
bool StartInstallerScript(const std::string& script, const std::string& downloadDir);
