#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Reads a whole file of at most maxBytes. Returns nothing when the file cannot be read or is
// larger than maxBytes, so a huge or endless file never costs more than the limit.
std::optional<std::string> ReadFileLimited(const std::string& path, size_t maxBytes);

// The same, telling why nothing was returned: `*error` is 0 on success, else the errno of the
// failing call (ENOENT: no such file), EFBIG for a file larger than maxBytes, or EISDIR /
// EINVAL for a directory / anything else that is not a regular file.
std::optional<std::string> ReadFileLimited(const std::string& path, size_t maxBytes, int* error);

// Replaces `path` with `bytes` atomically: a temporary file in the same folder (".NAME.XXXXXX")
// is written, flushed, given `mode` and renamed over the target. On failure the old file is
// untouched.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// A kill inside WriteFileAtomically leaves its temporary file ("." + the file's name + "." + six
// letters or digits) behind. Removes those of `path` that are regular files of this user last changed
// before `before` (a later one may belong to a write going on now); returns how many went.
int RemoveStaleTemporaries(const std::string& path, const timespec& before);

// When this process started (wall clock); the current time when that cannot be read.
timespec ProcessStartTime();

// Creates `path` holding `bytes` with `mode`, flushed to disk. Never replaces anything: when the
// name is taken it fails with errno EEXIST. On failure no file is left behind.
bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode);

// Creates a folder and its parents with `mode` (existing folders keep theirs).
bool MakeFolders(const std::string& path, mode_t mode = 0755);

// Splits the next line off a file's text; a hand-edited file may end its lines with CR LF.
std::string_view NextLine(std::string_view* rest);
