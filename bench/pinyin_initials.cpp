// Direct table lookup of pinyin initials against the grouped table it replaces: about 270
// groups of up to 81 characters, each headed by its letter, scanned in order until one holds
// the character. Both run over the names of the listed A shares in the same process; the
// ratios are printed at the end.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "market/pinyin.h"
#include "platform/gbk.h"

namespace {

// Characters per group, not counting the letter at index 0. A letter with 200 characters is split
// into groups of 81, 81 and 38.
constexpr size_t kGroupSize = 81;

// Inverts PinyinInitialOf over the range 0x4E00 to 0x9FA5, so the baseline holds the same data as
// the direct table and only the way of searching differs. The map puts the groups in letter order.
// Characters without an initial land in no group.
std::vector<std::u16string> BuildGroups()
{
    std::map<char, std::u16string> byLetter;
    for (char32_t c = 0x4E00; c <= 0x9FA5; ++c)
        if (const char letter = PinyinInitialOf(static_cast<char16_t>(c)))
            byLetter[letter].push_back(static_cast<char16_t>(c));
    std::vector<std::u16string> groups;
    for (const auto& [letter, chars] : byLetter) {
        for (size_t i = 0; i < chars.size(); i += kGroupSize) {
            std::u16string group(1, static_cast<char16_t>(letter));
            group += chars.substr(i, kGroupSize);
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

// Built once, on the first call, and kept for the whole run.
const std::vector<std::u16string>& Groups()
{
    static const std::vector<std::u16string> groups = BuildGroups();
    return groups;
}

char GroupScanInitialOf(char16_t c)
{
    if (c >= 0x4E00 && c <= 0x9FA5) {
        // The cost grows with the position of the letter, and a character that is in no group is
        // searched for in all of them before 0 comes back. The search starts at index 1 because
        // index 0 holds the letter.
        for (const std::u16string& group : Groups())
            if (group.find(c, 1) != std::u16string::npos)
                return static_cast<char>(group[0]);
        return 0;
    }
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return static_cast<char>(c);
    if (c >= 0xFF10 && c <= 0xFF19)
        return static_cast<char>(c - 0xFF10 + '0');
    if (c >= 0xFF21 && c <= 0xFF3A)
        return static_cast<char>(c - 0xFF21 + 'A');
    // Fullwidth small letters come out as capitals, so 0xFF42 gives 'B', while the ASCII letters
    // above keep their case.
    if (c >= 0xFF41 && c <= 0xFF5A)
        return static_cast<char>(c - 0xFF41 + 'A');
    return 0;
}

// Characters whose lookup gives 0 are dropped, so the result can have fewer letters than the name
// has characters.
std::string GroupScanInitials(std::string_view gbkName)
{
    std::string initials;
    for (char16_t c : GbkToUtf16(gbkName))
        if (const char letter = GroupScanInitialOf(c))
            initials.push_back(letter);
    return initials;
}

// A non-empty QUORVEX_SHARED_DATA takes precedence over the folder beside the source tree. A file
// that cannot be opened gives an empty list, which main reports.
std::vector<std::string> LoadGbkNames()
{
    std::filesystem::path dir;
    if (const char* env = std::getenv("QUORVEX_SHARED_DATA"); env && *env)
        dir = env;
    else
        dir = std::filesystem::path(QUORVEX_SOURCE_DIR).parent_path() / "shared" / "data";
    std::ifstream in(dir / "a_shares.csv");
    std::vector<std::string> names;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        // code,market,name,initials
        const size_t a = line.find(',');
        // A missing comma is passed on as npos, since searching from npos + 1 would wrap round to
        // 0 and find the first comma again. For "600000,SH,NAME,X" the commas are at 6, 9 and 14,
        // so the name is the 4 bytes from 10.
        const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        const size_t c = b == std::string::npos ? b : line.find(',', b + 1);
        if (c != std::string::npos)
            names.push_back(Utf8ToGbk(line.substr(b + 1, c - b - 1)));
    }
    return names;
}

// The first call, in main, reads the file, which keeps the loading out of the timings.
const std::vector<std::string>& Names()
{
    static const std::vector<std::string> names = LoadGbkNames();
    return names;
}

void BM_GetPinyinInitials(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& name : Names())
            benchmark::DoNotOptimize(GetPinyinInitials(name));
    // Counts names, so the console's rate is names per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}
BENCHMARK(BM_GetPinyinInitials);

void BM_GroupScanInitials(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& name : Names())
            benchmark::DoNotOptimize(GroupScanInitials(name));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}
BENCHMARK(BM_GroupScanInitials);

// The character lookup alone, on names already decoded, without the GBK decoding both share.
const std::vector<std::u16string>& WideNames()
{
    static const std::vector<std::u16string> wide = [] {
        std::vector<std::u16string> out;
        for (const std::string& name : Names())
            out.push_back(GbkToUtf16(name));
        return out;
    }();
    return wide;
}

// One iteration is a pass over every character of every name, as in BM_LookupGroupScan, so the two
// times divide directly.
void BM_LookupDirect(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::u16string& name : WideNames())
            for (char16_t c : name)
                benchmark::DoNotOptimize(PinyinInitialOf(c));
}
BENCHMARK(BM_LookupDirect);

void BM_LookupGroupScan(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::u16string& name : WideNames())
            for (char16_t c : name)
                benchmark::DoNotOptimize(GroupScanInitialOf(c));
}
BENCHMARK(BM_LookupGroupScan);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The time is in the run's own unit, nanoseconds by default. Both sides of a ratio need
        // the same unit, so giving just one of them a Unit() would skew it. A later run of the
        // same name overwrites the earlier one.
        for (const Run& run : runs)
            m_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatio(const char* what, const std::string& baseline, const std::string& ours)
    {
        // Prints nothing when a filter left out either benchmark. For example, 5000 ns against 100
        // ns prints 50.0x.
        if (m_ns.count(baseline) && m_ns.count(ours) && m_ns[ours] > 0)
            std::printf("%s: group scan / direct lookup = %.1fx\n", what,
                        m_ns[baseline] / m_ns[ours]);
    }

private:
    std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv)
{
    if (Names().empty()) {
        std::fprintf(stderr, "no a_shares.csv: set QUORVEX_SHARED_DATA\n");
        return 1;
    }
    // The baseline must agree with the table it is compared with, or the ratio means nothing.
    for (const std::string& name : Names()) {
        if (GroupScanInitials(name) != GetPinyinInitials(name)) {
            std::fprintf(stderr, "baseline disagrees on %s\n", GbkToUtf8(name).c_str());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times exist only after the runs have been reported, so the ratios come last.
    reporter.PrintRatio("GetPinyinInitials over all names", "BM_GroupScanInitials",
                        "BM_GetPinyinInitials");
    reporter.PrintRatio("character lookup only", "BM_LookupGroupScan", "BM_LookupDirect");
    benchmark::Shutdown();
    return 0;
}
