// The published update list and the names taken from it: a name the rules accept stays inside
// the folder it is joined to, so is the file the version is read from, and log lines show no
// control characters; versions read back as they are written and compare as an order; the
// signed fields (Size, SHA256, Expires, Serial) are taken only in their one form, which reads
// back as written.

#include <filesystem>
#include <string>

#include <QDateTime>
#include <QTimeZone>

#include "fuzz_support.h"
#include "platform/terminal_text.h"
#include "update/list_metadata.h"
#include "update/update_list.h"
#include "update/version_check.h"

namespace {

// True when `relative` joined to `folder` names something strictly inside it.
bool StaysInside(const std::filesystem::path& folder, std::string_view relative)
{
    const std::filesystem::path joined = (folder / std::filesystem::path(std::string(relative))).lexically_normal();
    const std::filesystem::path rel = joined.lexically_relative(folder);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool Printable(const std::string& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// A decimal field read back: the digits as written, without leading zeros.
bool SameDigits(std::string_view text, uint64_t value)
{
    while (text.size() > 1 && text.front() == '0')
        text.remove_prefix(1);
    return text == std::to_string(value);
}

void CheckSignedFields(const UpdateList& list)
{
    if (const auto serial = ParseSerial(list.serial))
        FUZZ_CHECK(SameDigits(list.serial, *serial) && *serial <= (uint64_t(1) << 53));
    if (const auto expires = ParseExpiresUtc(list.expires)) {
        const QString back = QDateTime::fromSecsSinceEpoch(*expires, QTimeZone::utc()).toString("yyyy-MM-ddTHH:mm:ssZ");
        FUZZ_CHECK(back.toStdString() == list.expires);
    }
    for (const UpdateFileItem& item : list.items) {
        if (const auto size = ParseSignedSize(item.Size))
            FUZZ_CHECK(*size >= 0 && SameDigits(item.Size, static_cast<uint64_t>(*size)));
        if (IsSha256Hex(item.SHA256))
            FUZZ_CHECK(item.SHA256.size() == 64);
        FUZZ_CHECK(Printable(TerminalSafe(item.Size + item.SHA256)));
    }
}

void CheckVersion(std::string_view text)
{
    const VersionWords w = ParseVersionWords(text);
    const VersionWords again = ParseVersionWords(VersionText(w));
    FUZZ_CHECK(again.high == w.high && again.low == w.low);
    FUZZ_CHECK(!IsNewerVersion(w, w));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = AsText(data, size);
    const std::filesystem::path folder = "/opt/quorvex/Download";
    static const std::vector<std::string> reserved = {"Update.sh", "UpdateList.xml", "UpdateList.xml.sig"};

    UpdateList list;
    if (ParseUpdateList(text, list) != UpdateListParse::Ok)
        return 0;

    if (IsInsideProgramFolderPath(list.check))
        FUZZ_CHECK(StaysInside("/opt/quorvex", list.check));
    FUZZ_CHECK(Printable(TerminalSafe(list.check)));
    CheckVersion(list.version);
    CheckSignedFields(list);

    for (const UpdateFileItem& item : list.items) {
        // The list's name, and the name a download would take from its address.
        for (const std::string& candidate : {item.Name, LastPathPart(item.URL)}) {
            if (IsPlainFileName(candidate, reserved)) {
                FUZZ_CHECK(StaysInside(folder, candidate));
                FUZZ_CHECK(candidate.front() != '-'); // never read as an option
                FUZZ_CHECK(Printable(candidate));
                for (const std::string& r : reserved)
                    FUZZ_CHECK(candidate != r);
            }
            FUZZ_CHECK(Printable(TerminalSafe(candidate)));
        }
    }

    // The busy-period rule reads any texts; a rate of 0 never defers.
    const QDateTime now(QDate(2024, 5, 7), QTime(10, 0), QTimeZone::utc());
    BusyRule rule{list.date, list.level, list.rate, list.busyStart, list.busyEnd};
    IsBusyDeferred(rule, now, static_cast<uint32_t>(size));
    rule.rate = "0";
    FUZZ_CHECK(!IsBusyDeferred(rule, now, static_cast<uint32_t>(size)));
    return 0;
}
