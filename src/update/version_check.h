#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QDateTime>

#include "platform/version_block.h"

// A version as two 32-bit words: high = (a << 16) | b, low = (c << 16) | d.
struct VersionWords {
    uint32_t high = 0;
    uint32_t low = 0;
};

// "a.b.c.d": each part is the decimal value of its leading digits (none: 0; missing parts 0)
// cut to 16 bits, so "4.70000" reads as 4.4464.0.0.
VersionWords ParseVersionWords(std::string_view text);

// Compared as unsigned pairs, high word first.
bool IsNewerVersion(const VersionWords& published, const VersionWords& local);

// "%d.%d.%d.%d" of two words.
std::string VersionText(const VersionWords& words);

// The fixed version block of a file; when its file date is zero, the file's modification time
// as a file time (100 ns since 1601) takes its place. False when the file has no block.
bool ReadFixedVersion(const std::string& path, FixedVersionInfo& out);

// The busy-period rule: an update is put off when now lies within today's busy period (both
// ends included), Level <= 3, Rate > 0, the release is less than three days old, and the
// random draw modulo Rate is not 0. An unreadable busy time or date never defers.
struct BusyRule {
    std::string date;      // yyyy-MM-dd (also with "/" or "."; a time after it is ignored)
    std::string level;     // decimal; empty or not a number: 0
    std::string rate;
    std::string busyStart; // HH:mm[:ss]
    std::string busyEnd;
};
bool IsBusyDeferred(const BusyRule& rule, const QDateTime& now, uint32_t draw);

// The decimal value of a text's leading digits (with an optional sign), 0 when there are none.
int32_t LeadingInt(std::string_view text);
