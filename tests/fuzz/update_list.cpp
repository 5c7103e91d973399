// The published update list and the names taken from it: a name the rules accept stays inside
// the folder it is joined to, so is the file the version is read from, and log lines show no
// control characters; versions read back as they are written and compare as an order.

#include <filesystem>
#include <string>

#include <QDateTime>
#include <QTimeZone>

#include "fuzz_support.h"
#include "platform/terminal_text.h"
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
