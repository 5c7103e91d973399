#pragma once

#include <string>
#include <string_view>
#include <vector>

// A program the user bound to the "常用软件" menu: its menu name and its full path, both GBK
// byte strings.
struct BoundProgram {
    std::string name;
    std::string path;

    bool operator==(const BoundProgram&) const = default;
};

using BoundProgramList = std::vector<BoundProgram>;

// OutSoft.xml: the declaration line (it says utf-8 although the names and paths are GBK
// bytes), the root "OutSoft" and one "Item" per program with the name as text and the path
// as attribute "Path", each element followed by CR LF.

// The list a document holds: empty unless the root is named exactly "OutSoft"; every Item
// child in order, a missing Path giving an empty path.
BoundProgramList ParseBoundPrograms(std::string_view text);

// The document of a list, escaped so that any name or path reads back unchanged.
std::string FormatBoundPrograms(const BoundProgramList& programs);

// The file is small; a larger one is not ours and reads as an empty list.
inline constexpr size_t kMaxBoundProgramsFileBytes = 4u << 20;

// Reads a file (a missing, unreadable or oversized one gives an empty list).
BoundProgramList LoadBoundPrograms(const std::string& filePath);
// Replaces a file atomically; false when it could not be written (the old file stays).
bool SaveBoundPrograms(const std::string& filePath, const BoundProgramList& programs);

// OutSoft.xml in the program folder.
std::string BoundProgramsFilePath();

// The "常用软件" menu lists at most this many programs, each name cut to this many bytes.
inline constexpr size_t kMaxBoundProgramMenuItems = 11;
inline constexpr size_t kMaxBoundProgramMenuBytes = 20;

// The menu texts of a list (GBK), in list order: the first kMaxBoundProgramMenuItems names,
// each cut to kMaxBoundProgramMenuBytes bytes without splitting a double-byte character.
std::vector<std::string> BoundProgramMenuTexts(const BoundProgramList& programs);

// Starts the program of entry `index` (nothing when there is none) by the kind of file its
// path names (platform/shell_open.h). The path is used as stored: a backslash is a character
// of a file name here, not a separator. True when something was started.
bool LaunchBoundProgram(const BoundProgramList& programs, int index);
