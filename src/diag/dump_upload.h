#pragma once

#include <cstdint>
#include <string>

#include "diag/upload_settings.h"

// The dump's way to the publisher: one FTP upload in binary mode through the program's one
// transfer wrapper.

// "/Quorvex/DumpFile/Quorvex[4, 0, 0, 0(0)].dmp": the same name for every dump of one build,
// so a later upload replaces an earlier one.
std::string DumpRemotePath(const std::string& applicationName, const std::string& fileVersion,
                           const std::string& privateBuild);

// The ftp:// address of a remote path: every path segment percent-encoded (the name holds
// blanks, brackets and commas), and the leading "/" kept as "%2F" so that the path starts at
// the server's root, not in the login folder. Empty when the host is not a plain host name or
// address (it could otherwise change what the address means).
std::string DumpUploadAddress(const std::string& host, uint16_t port, const std::string& remotePath);

struct DumpUploadResult {
    bool ok = false;
    std::string address; // without credentials
    std::string error;   // the transfer's description when it failed
};

// The upload's deadline for a dump of `bytes`: a minute plus the time the dump takes at a
// slow 32 KiB/s, and never more than `maxMs` (the time the crashed program still gives its
// reporter; 0: no such bound).
int DumpUploadDeadlineMs(int64_t bytes, int maxMs);

// Uploads the dump open at `dumpFd` (read from its start, left open) to `remotePath` on the
// configured server (active mode, as the dump server expects; proxies from the environment;
// the remote folders must exist) within DumpUploadDeadlineMs. `dumpName` names the file in the
// log. Returns what really happened.
DumpUploadResult UploadDump(int dumpFd, const std::string& dumpName, const DumpUploadSettings& settings,
                            const std::string& remotePath, int maxMs = 0);
