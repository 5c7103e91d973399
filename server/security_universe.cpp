/*
 * Builds the list of simulated securities from a seed and, if given, a codes file. A Builder
 * collects them in a map keyed by market and code, where the first entry for a key stays, so the
 * order of the filling steps decides which source wins. Fixed indices go in first, then the rows
 * of the file, then the generated classes; generated A shares are added only without a file. At
 * the end the map is emptied into a vector, which takes its sort order from the map's keys.
 */
#include "security_universe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "name_gen.h"
#include "market/stock_type.h"
#include "platform/diag_log.h"
#include "platform/file_io.h"
#include "platform/gbk.h"

namespace qvdemo {

namespace {

constexpr size_t kMaxCodesFileBytes = 16u << 20;

// Holds the state shared by all filling steps. Random values come from the single rng in call
// order, so adding, removing or moving a draw changes the values drawn after it for the same seed.
// The market is part of the map key, which lets Shanghai 000001 (an index) and Shenzhen 000001 (a
// share) exist side by side.
struct Builder {
    explicit Builder(uint64_t seed) : rng(seed), names(seed) {}

    std::mt19937_64 rng;
    NameGenerator names;
    std::map<std::pair<int32_t, std::string>, Security> byKey;

    double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    // Uniform in the logarithm, so equal ratios are equally likely: with 2 to 120, a result
    // between 2 and 4 is as likely as one between 4 and 8. Both bounds must be above zero.
    double LogUniform(double lo, double hi) { return std::exp(Uniform(std::log(lo), std::log(hi))); }

    // Nearest multiple of step, but at least one step, so a price can't round down to zero: 3.4567
    // with step 0.005 gives 3.455, and 0.004 with step 0.01 gives 0.01.
    static double Round(double v, double step) { return std::max(step, std::round(v / step) * step); }

    // Returns false and leaves the existing entry untouched when the market already has this code.
    // The price is rounded to the tick here, so callers may pass raw random values.
    bool Add(int32_t market, const std::string& code, const std::string& nameUtf8, double price,
             double tick, double activity, int32_t lotScale)
    {
        auto key = std::make_pair(market, code);
        if (byKey.count(key))
            return false;
        Security s;
        s.code = code;
        s.market = market;
        s.nameGbk = NameToGbk(nameUtf8);
        s.type = ClassifyStock(market == MARKET_SH ? "SH" : "SZ", code);
        s.basePrice = Round(price, tick);
        s.tick = tick;
        s.activity = activity;
        s.lotScale = lotScale;
        // Needs s.code to be set already. It gets the full UTF-8 name because nameGbk may have
        // been cut.
        s.limit = LimitOf(s, nameUtf8);
        byKey.emplace(key, std::move(s));
        return true;
    }

    // The name is tested first, so a 300xxx security with "ST" in its name gets 0.05 and not 0.20.
    // The prefix "30" covers both the 300 and 301 ranges. Everything else, indices and bonds
    // included, falls through to 0.10.
    static double LimitOf(const Security& s, const std::string& nameUtf8)
    {
        if (nameUtf8.find("ST") != std::string::npos)
            return 0.05;
        if (s.code.rfind("30", 0) == 0 || s.code.rfind("688", 0) == 0)
            return 0.20;
        return 0.10;
    }

    // `count` fresh codes that begin with `prefix`, each given a name and price by `make`.
    void Range(const std::string& prefix, int count,
               const std::function<void(const std::string& code)>& make)
    {
        // The prefix leaves width digits to fill: "600" leaves 3, so span is 1000 and the numbers
        // run from 1 to 999. Zero is not drawn.
        int width = 6 - static_cast<int>(prefix.size());
        int64_t span = 1;
        for (int i = 0; i < width; ++i)
            span *= 10;
        // Without this cap the drawing loop below would never end once all span - 1 numbers were
        // taken.
        count = static_cast<int>(std::min<int64_t>(count, span - 1));
        // The set drops repeated draws, so the loop runs until count distinct numbers exist. A
        // dense range such as 900 out of 999 needs many redraws.
        std::set<int64_t> picked;
        // Codes come out in ascending order from a shuffled draw, like a real listing that
        // filled its range over the years.
        while (static_cast<int>(picked.size()) < count)
            picked.insert(std::uniform_int_distribution<int64_t>(1, span - 1)(rng));
        for (int64_t n : picked) {
            char buf[16];
            // Pads with zeros to six digits in total: prefix "600" and n = 7 give "600007".
            std::snprintf(buf, sizeof buf, "%s%0*lld", prefix.c_str(), width, static_cast<long long>(n));
            make(buf);
        }
    }

    // The result of Add is ignored, so a code that is already present is passed over and not
    // replaced by another.
    void Share(int32_t market, const std::string& prefix, int count)
    {
        Range(prefix, count, [&](const std::string& code) {
            Add(market, code, names.ShareName(), LogUniform(2.0, 120.0), 0.01, Uniform(0.15, 0.6),
                static_cast<int32_t>(LogUniform(20, 3000)));
        });
    }
};

// Has to run before the other steps: Add keeps the first entry, so neither a file row nor a
// generated code can displace these indices. Their names are also reserved before any generated
// name is requested.
void FixedIndices(Builder& b)
{
    const std::pair<const char*, const char*> sh[] = {
        {"000001", "上证指数"}, {"000002", "Ａ股指数"}, {"000003", "Ｂ股指数"},
        {"000016", "上证50"},   {"000300", "沪深300"},  {"000905", "中证500"},
    };
    const std::pair<const char*, const char*> sz[] = {
        {"399001", "深证成指"}, {"399005", "中小100"},  {"399006", "创业板指"},
        {"399106", "深证综指"}, {"399107", "深证Ａ指"}, {"399108", "深证Ｂ指"},
    };
    // The codes are plain char pointers; wrapping them in std::string below makes == compare the
    // text and not the addresses.
    for (auto& [code, name] : sh) {
        b.names.Reserve(name);
        b.Add(MARKET_SH, code, name, std::string(code) == "000001" ? b.Uniform(3000, 3400) : b.Uniform(900, 6000),
              0.01, 1.0, 1);
    }
    for (auto& [code, name] : sz) {
        b.names.Reserve(name);
        b.Add(MARKET_SZ, code, name, std::string(code) == "399001" ? b.Uniform(10000, 11500) : b.Uniform(1000, 8000),
              0.01, 1.0, 1);
    }
}

// Each line gives prefix, count, name source, price range, tick, activity and largest lot. The
// counts are upper limits: a drawn code that collides with a fixed index or a file row, as can
// happen under "000" or "399", is dropped by Add.
void GeneratedNonShares(Builder& b)
{
    auto& n = b.names;
    auto add = [&b](int32_t m, const std::string& code, const std::string& name, double price, double tick,
                    double activity, int32_t lots) { b.Add(m, code, name, price, tick, activity, lots); };

    // Shanghai
    b.Range("000", 24, [&](const std::string& c) { add(MARKET_SH, c, n.IndexName(true), b.Uniform(900, 8000), 0.01, 1.0, 1); });
    b.Range("01", 60, [&](const std::string& c) { add(MARKET_SH, c, n.BondName(false), b.Uniform(95, 110), 0.01, 0.05, 200); });
    b.Range("110", 90, [&](const std::string& c) { add(MARKET_SH, c, n.BondName(true), b.Uniform(100, 260), 0.01, 0.2, 500); });
    b.Range("122", 60, [&](const std::string& c) { add(MARKET_SH, c, n.BondName(false), b.Uniform(95, 108), 0.01, 0.03, 100); });
    // The term is padded to three digits: 1 day gives 204001, 14 days 204014 and 182 days 204182.
    for (int days : {1, 2, 3, 4, 7, 14, 28, 91, 182})
        add(MARKET_SH, "204" + std::string(days < 10 ? "00" : days < 100 ? "0" : "") + std::to_string(days),
            n.RepoName(days, true), b.Uniform(1.5, 3.5), 0.005, 0.5, 5000);
    b.Range("360", 12, [&](const std::string& c) { add(MARKET_SH, c, n.OtherName("优1"), b.Uniform(95, 105), 0.01, 0.02, 50); });
    b.Range("4", 5, [&](const std::string& c) { add(MARKET_SH, c, n.OtherName("配号"), b.Uniform(1, 10), 0.01, 0.01, 10); });
    b.Range("500", 30, [&](const std::string& c) { add(MARKET_SH, c, n.FundName(), b.Uniform(0.6, 3.0), 0.001, 0.2, 3000); });
    b.Range("510", 140, [&](const std::string& c) { add(MARKET_SH, c, n.FundName(), b.Uniform(0.6, 5.0), 0.001, 0.3, 8000); });
    b.Range("580", 12, [&](const std::string& c) { add(MARKET_SH, c, n.WarrantName(), b.Uniform(0.2, 3.0), 0.001, 0.4, 5000); });
    b.Range("582", 4, [&](const std::string& c) { add(MARKET_SH, c, n.WarrantName(), b.Uniform(0.2, 3.0), 0.001, 0.4, 5000); });
    b.Range("730", 15, [&](const std::string& c) { add(MARKET_SH, c, n.OtherName("申购"), b.Uniform(5, 30), 0.01, 0.02, 10); });
    b.Range("888", 3, [&](const std::string& c) { add(MARKET_SH, c, n.OtherName("标准"), b.Uniform(1, 5), 0.01, 0.01, 10); });
    b.Range("900", 50, [&](const std::string& c) { add(MARKET_SH, c, n.BShareName(), b.Uniform(0.3, 3.0), 0.001, 0.2, 800); });
    b.Range("93", 3, [&](const std::string& c) { add(MARKET_SH, c, n.OtherName("其他"), b.Uniform(1, 5), 0.01, 0.01, 10); });

    // Shenzhen
    b.Range("399", 24, [&](const std::string& c) { add(MARKET_SZ, c, n.IndexName(false), b.Uniform(900, 9000), 0.01, 1.0, 1); });
    b.Range("031", 8, [&](const std::string& c) { add(MARKET_SZ, c, n.WarrantName(), b.Uniform(0.2, 3.0), 0.001, 0.4, 5000); });
    b.Range("080", 4, [&](const std::string& c) { add(MARKET_SZ, c, n.WarrantName(), b.Uniform(0.2, 3.0), 0.001, 0.4, 5000); });
    b.Range("07", 5, [&](const std::string& c) { add(MARKET_SZ, c, n.OtherName("配售"), b.Uniform(5, 30), 0.01, 0.02, 10); });
    b.Range("159", 120, [&](const std::string& c) { add(MARKET_SZ, c, n.FundName(), b.Uniform(0.6, 5.0), 0.001, 0.3, 8000); });
    b.Range("160", 50, [&](const std::string& c) { add(MARKET_SZ, c, n.FundName(), b.Uniform(0.6, 3.0), 0.001, 0.15, 2000); });
    b.Range("184", 20, [&](const std::string& c) { add(MARKET_SZ, c, n.FundName(), b.Uniform(0.6, 3.0), 0.001, 0.1, 2000); });
    b.Range("101", 60, [&](const std::string& c) { add(MARKET_SZ, c, n.BondName(false), b.Uniform(95, 110), 0.01, 0.05, 200); });
    b.Range("112", 50, [&](const std::string& c) { add(MARKET_SZ, c, n.BondName(false), b.Uniform(95, 108), 0.01, 0.03, 100); });
    b.Range("128", 80, [&](const std::string& c) { add(MARKET_SZ, c, n.BondName(true), b.Uniform(100, 260), 0.01, 0.2, 500); });
    // Only two digits are left after "1318", so the term is taken modulo 100: 7 days gives 131807
    // and 182 days gives 131882. The terms in this list stay distinct under that rule.
    for (int days : {1, 2, 3, 4, 7, 14, 28, 91, 182})
        add(MARKET_SZ, "1318" + std::string(days < 10 ? "0" : "") + std::to_string(days % 100),
            n.RepoName(days, false), b.Uniform(1.5, 3.5), 0.005, 0.5, 5000);
    b.Range("14", 3, [&](const std::string& c) { add(MARKET_SZ, c, n.OtherName("资产"), b.Uniform(1, 10), 0.01, 0.01, 10); });
    b.Range("200", 50, [&](const std::string& c) { add(MARKET_SZ, c, n.BShareName(), b.Uniform(2.0, 30.0), 0.01, 0.2, 800); });
    b.Range("280", 5, [&](const std::string& c) { add(MARKET_SZ, c, n.WarrantName(), b.Uniform(0.2, 3.0), 0.001, 0.4, 5000); });
    b.Range("27", 2, [&](const std::string& c) { add(MARKET_SZ, c, n.OtherName("配债"), b.Uniform(90, 110), 0.01, 0.02, 10); });
    b.Range("370", 3, [&](const std::string& c) { add(MARKET_SZ, c, n.OtherName("发债"), b.Uniform(90, 110), 0.01, 0.02, 10); });
    b.Range("400", 5, [&](const std::string& c) { add(MARKET_SZ, c, n.OtherName("Ａ3"), b.Uniform(0.5, 5), 0.01, 0.05, 100); });
    b.Range("8", 2, [&](const std::string& c) { add(MARKET_SZ, c, n.OtherName("其他"), b.Uniform(1, 5), 0.01, 0.01, 10); });
}

// None of these prefixes overlaps one used in the same market above, so without a codes file all
// 4420 shares are added: 1950 in Shanghai and 2470 in Shenzhen.
void GeneratedShares(Builder& b)
{
    b.Share(MARKET_SH, "600", 800);
    b.Share(MARKET_SH, "601", 250);
    b.Share(MARKET_SH, "603", 500);
    b.Share(MARKET_SH, "605", 100);
    b.Share(MARKET_SH, "688", 300);
    b.Share(MARKET_SZ, "000", 450);
    b.Share(MARKET_SZ, "001", 80);
    b.Share(MARKET_SZ, "002", 900);
    b.Share(MARKET_SZ, "003", 40);
    b.Share(MARKET_SZ, "300", 800);
    b.Share(MARKET_SZ, "301", 200);
}

// Commas inside quotes belong to the field, and a doubled quote there stands for one: 600000,"A
// ""B"", C" yields 600000 and A "B", C. There is always at least one field, and a trailing comma
// yields an empty last one. Since the caller splits lines first, a quoted field cannot span lines.
std::vector<std::string> SplitCsvLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    fields.push_back(cur);
    return fields;
}

bool IsSixDigits(const std::string& s)
{
    return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Adds the rows of a codes file; returns false when the file cannot be read at all.
bool LoadCodesFile(Builder& b, const std::string& path, UniverseResult& result)
{
    auto text = ReadFileLimited(path, kMaxCodesFileBytes);
    if (!text) {
        result.error = "cannot read codes file " + path;
        return false;
    }
    std::string all = *text;
    if (all.rfind("\xEF\xBB\xBF", 0) == 0)
        all.erase(0, 3);
    size_t pos = 0;
    int lineNo = 0;
    while (pos < all.size()) {
        // The last line may lack a newline; pos then moves past the end of the text and the loop
        // stops.
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        auto f = SplitCsvLine(line);
        if (lineNo == 1 && !f.empty() && f[0] == "code")
            continue;
        // The -1 makes a row with too few fields fail the market test without reading f[1].
        int32_t market = f.size() >= 3 ? MarketNumber(f[1]) : -1;
        if (f.size() < 3 || !IsSixDigits(f[0]) || market < 0 || f[2].empty()) {
            ++result.fileRowsSkipped;
            DiagLogf("codes file %s line %d skipped: not code,market,name\n", path.c_str(), lineNo);
            continue;
        }
        // A shares get a skewed price and a varying activity, as the generated ones do; other
        // types get a flat 1 to 50 and a fixed activity of 0.1.
        bool share = ClassifyStock(f[1], f[0]) == TYPE_A_SHARE;
        if (!b.Add(market, f[0], f[2], share ? b.LogUniform(2.0, 120.0) : b.Uniform(1, 50), 0.01,
                   share ? b.Uniform(0.15, 0.6) : 0.1, static_cast<int32_t>(b.LogUniform(20, 3000)))) {
            ++result.fileRowsSkipped;
            DiagLogf("codes file %s line %d skipped: %s %s listed twice\n", path.c_str(), lineNo,
                     f[1].c_str(), f[0].c_str());
            continue;
        }
        // Reserved only once the row is accepted, and before GeneratedNonShares asks for names.
        b.names.Reserve(f[2]);
        ++result.fileRows;
    }
    // A file in which every row was skipped counts as a failure, so the caller gets an error and
    // not a market without A shares.
    if (result.fileRows == 0) {
        result.error = "codes file " + path + " holds no usable row";
        return false;
    }
    return true;
}

} // namespace

// Ten two-byte characters take 20 bytes, so with the default limit nine of them, 18 bytes, are
// kept.
std::string NameToGbk(const std::string& utf8, size_t maxBytes)
{
    std::string gbk = Utf8ToGbk(utf8);
    if (gbk.size() <= maxBytes)
        return gbk;
    // Walk characters so a cut never splits a two-byte character.
    size_t i = 0;
    while (i < gbk.size()) {
        // A byte from 0x81 up starts a two-byte character; one that stands last in the string
        // counts as a single byte, which keeps i within the string.
        size_t w = (static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size()) ? 2 : 1;
        if (i + w > maxBytes)
            break;
        i += w;
    }
    return gbk.substr(0, i);
}

UniverseResult BuildUniverse(uint64_t seed, const std::string& codesFile)
{
    UniverseResult result;
    Builder b(seed);
    FixedIndices(b);
    if (!codesFile.empty()) {
        // On failure the result goes back with error set and securities still empty, although the
        // fixed indices are already in the builder.
        if (!LoadCodesFile(b, codesFile, result))
            return result;
    }
    GeneratedNonShares(b);
    if (codesFile.empty())
        GeneratedShares(b);

    result.securities.reserve(b.byKey.size());
    for (auto& [key, s] : b.byKey)
        result.securities.push_back(std::move(s));
    return result;
}

} // namespace qvdemo
