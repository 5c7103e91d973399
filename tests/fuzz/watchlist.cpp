// The 自选股 file and the headless client's --watch and --alert values: a local file a user may
// find corrupted, and text from a command line. Any file reads without harm: one that parses
// writes back to the same text and reads back the same list, with at most 1,000 six-digit
// codes, each once, and limits above 0; one that does not is moved aside byte for byte and the
// list starts empty. An accepted option holds a six-digit code and a condition that writes
// back to text that reads the same.

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/file_io.h"
#include "watch/watch_list.h"
#include "watch/watch_store.h"

namespace {

void CheckList(const WatchList& list)
{
    FUZZ_CHECK(list.Size() <= WatchList::kMaxCodes);
    std::set<std::string> codes;
    for (const WatchEntry& e : list.Entries()) {
        FUZZ_CHECK(IsWatchCode(e.code));
        FUZZ_CHECK(codes.insert(e.code).second);
        for (const auto& limit : e.alerts.limits)
            FUZZ_CHECK(!limit || (*limit > 0 && *limit <= 1000000));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string option = in.ConsumeRandomLengthString(64);
    const std::string file = in.ConsumeRemainingBytesAsString();

    std::string code, error;
    AlertConditions alerts;
    if (ParseAlertOption(option, &code, &alerts, &error)) {
        FUZZ_CHECK(IsWatchCode(code) && alerts.Any());
        for (size_t k = 0; k < kAlertKindCount; ++k) {
            if (!alerts.limits[k])
                continue;
            AlertConditions back;
            FUZZ_CHECK(ParseAlertCondition(AlertConditionText(static_cast<AlertKind>(k), *alerts.limits[k]), &back));
            FUZZ_CHECK(back.limits[k] == alerts.limits[k]);
        }
    }
    std::vector<std::string> codes;
    if (ParseWatchCodes(option, &codes, &error)) {
        for (const std::string& c : codes)
            FUZZ_CHECK(IsWatchCode(c));
    }

    WatchList parsed;
    const bool ok = WatchList::Parse(file, &parsed);
    if (ok) {
        CheckList(parsed);
        WatchList again;
        FUZZ_CHECK(WatchList::Parse(parsed.Serialize(), &again) && again == parsed);
        FUZZ_CHECK(again.Serialize() == parsed.Serialize());
    } else {
        FUZZ_CHECK(parsed.Empty());
    }

    const std::string folder = FuzzFolder() + "/store";
    ClearFolder(FuzzFolder());
    ::mkdir(folder.c_str(), 0700);
    const WatchStore store(folder);
    FUZZ_CHECK(WriteNewFile(store.FilePath(), file, 0600));
    const WatchList loaded = store.Load();
    // libFuzzer's inputs stay far below the file's size limit.
    if (ok) {
        FUZZ_CHECK(loaded == parsed);
    } else {
        FUZZ_CHECK(loaded.Empty());
        const auto kept = ReadFileLimited(store.FilePath() + ".bad", WatchStore::kMaxFileBytes);
        FUZZ_CHECK(kept && *kept == file);
    }
    return 0;
}
