/*
 * Reads and compares four-part versions, takes a program file's fixed version data, and decides
 * whether an update is put off during a busy period. A version is packed into two 32-bit words, so
 * comparing the high word and then the low one orders all four parts. The busy rule arrives as
 * text and is parsed on each call; a time, date or rate that cannot be used means no deferral. The
 * random draw and the current time are passed in, so the decision depends on the arguments alone.
 */
#include "update/version_check.h"

#include <sys/stat.h>

#include <QDate>
#include <QTime>

VersionWords ParseVersionWords(std::string_view text)
{
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (int k = 0; k < 4; ++k) {
        uint32_t v = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Each part is kept to 16 bits at every digit, so it wraps and never spills into its
            // neighbour: "65537" reads as 1.
            v = (v * 10 + static_cast<uint32_t>(text[pos] - '0')) & 0xFFFF;
            ++pos;
        }
        parts[k] = v;
        // Text between the digits and the next dot is skipped, and missing parts stay 0: "5.1b"
        // gives high 0x00050001 and low 0.
        const size_t dot = text.find('.', pos);
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    return {(parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]};
}

bool IsNewerVersion(const VersionWords& published, const VersionWords& local)
{
    if (published.high != local.high)
        return published.high > local.high;
    return published.low > local.low;
}

std::string VersionText(const VersionWords& w)
{
    return std::to_string(w.high >> 16) + "." + std::to_string(w.high & 0xFFFF) + "." +
           std::to_string(w.low >> 16) + "." + std::to_string(w.low & 0xFFFF);
}

bool ReadFixedVersion(const std::string& path, FixedVersionInfo& out)
{
    const auto info = ReadVersionInfo(path);
    if (!info)
        return false;
    out = info->fixed;
    // The file's modification time stands in when the version data has no date. If stat fails the
    // date stays zero and the call still succeeds, since the version itself was read.
    if (out.fileDateMS == 0 && out.fileDateLS == 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            // 100 ns ticks from 1601-01-01 to the modification time.
            constexpr uint64_t kEpochDiff = 11644473600ULL;
            // Seconds are moved to the 1601 epoch before scaling, and nanoseconds are divided by
            // 100 to match the tick. The 64-bit sum is then split into the two date words.
            const uint64_t ticks = (static_cast<uint64_t>(st.st_mtim.tv_sec) + kEpochDiff) * 10000000ULL +
                                   static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
            out.fileDateMS = static_cast<uint32_t>(ticks >> 32);
            out.fileDateLS = static_cast<uint32_t>(ticks & 0xFFFFFFFFu);
        }
    }
    return true;
}

int32_t LeadingInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + (text[i] - '0');
        // Clamped inside the loop, so the next v * 10 stays far within 64 bits however many digits
        // follow. Text without leading digits gives 0.
        if (v > INT32_MAX)
            v = INT32_MAX; // a publisher's absurd number stays a large one
        ++i;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

namespace {

// Up to `count` numbers separated by any of `seps`; the rest of the text after them is left.
bool ReadNumbers(std::string_view text, std::string_view seps, int count, int* out, size_t* end)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            if (i >= text.size() || seps.find(text[i]) == std::string_view::npos)
                return false;
            ++i;
        }
        const size_t start = i;
        int v = 0;
        // At most four digits are taken, so v cannot overflow. A fifth digit is left in place:
        // before another number it fails as a separator, after the last one it is for the caller
        // to judge through `end`.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) {
            v = v * 10 + (text[i] - '0');
            ++i;
        }
        if (i == start)
            return false;
        out[k] = v;
    }
    *end = i;
    return true;
}

QDate ParseDate(std::string_view text)
{
    int v[3];
    size_t end = 0;
    if (!ReadNumbers(text, "-/.", 3, v, &end))
        return {};
    // What follows must be nothing or a time of day.
    if (end < text.size() && text[end] != ' ' && text[end] != 'T')
        return {};
    return QDate(v[0], v[1], v[2]);
}

QTime ParseTime(std::string_view text)
{
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int v[3] = {0, 0, 0};
    size_t end = 0;
    // The form with seconds is tried first. "08:30" fails it for want of a second separator and is
    // read by the two-number form; "08:30:" fails both, as `end` must reach the end of the text.
    if (ReadNumbers(text, ":", 3, v, &end) && end == text.size())
        return QTime(v[0], v[1], v[2]);
    if (ReadNumbers(text, ":", 2, v, &end) && end == text.size())
        return QTime(v[0], v[1]);
    return {};
}

} // namespace

// True means that the update should wait. Each early false lets it go ahead at once, and the draw
// counts only when every other condition for waiting holds.
bool IsBusyDeferred(const BusyRule& rule, const QDateTime& now, uint32_t draw)
{
    const QTime start = ParseTime(rule.busyStart);
    const QTime end = ParseTime(rule.busyEnd);
    if (!start.isValid() || !end.isValid())
        return false;
    const QDateTime busyStart(now.date(), start);
    const QDateTime busyEnd(now.date(), end);
    // Both ends belong to the busy period: a `now` equal to either one is still inside.
    if (now < busyStart || now > busyEnd)
        return false;
    if (LeadingInt(rule.level) > 3)
        return false;
    const int32_t rate = LeadingInt(rule.rate);
    if (rate <= 0)
        return false;
    const QDate released = ParseDate(rule.date);
    if (!released.isValid())
        return false;
    // Three days of milliseconds from the release date's midnight.
    const qint64 span = QDateTime(released, QTime(0, 0)).msecsTo(now);
    // For a release date of 1 May, waiting ends at midnight on 4 May, when span reaches 259200000.
    // A release date in the future gives a negative span and so still allows waiting.
    if (span >= 3LL * 24 * 3600 * 1000)
        return false;
    // About one draw in `rate` goes ahead: with rate 4, draw 8 leaves 0 and proceeds, draw 9
    // leaves 1 and waits. Rate 1 never waits. The check above keeps the divisor from being zero.
    return draw % static_cast<uint32_t>(rate) != 0;
}
