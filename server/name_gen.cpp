/*
 * Builds security names by joining random entries of fixed word lists, then passes each result
 * through one uniqueness check. The public methods differ only in which lists and marks they join:
 * they draw with Pick and finish in Unique, which records the name in a set that lasts as long as
 * the generator. Draws share one engine, so a name depends on the seed and on the calls made
 * before it. Cuts count UTF-8 bytes, at three bytes for each Chinese or full-width character.
 */
#include "name_gen.h"

#include <cstdio>
#include <iterator>

namespace qvdemo {

namespace {

// Two-character heads: places, rivers and house names seen in listed company names.
const char* const kHeads[] = {
    "浦江", "华夏", "中信", "东方", "国金", "金地", "深华", "沪宁", "江南", "浙东", "粤海",
    "京能", "津滨", "湘江", "蜀道", "长江", "华能", "中科", "海通", "招商", "兴业", "平安",
    "宝钛", "鞍山", "太行", "黄河", "泰山", "庐山", "峨眉", "天山", "昆仑", "南岭", "北辰",
    "西部", "中原", "闽东", "桂林", "滇池", "黔源", "渝开", "陕建", "晋城", "冀中", "鲁信",
    "苏常", "皖通", "赣粤", "鄂武", "豫光", "辽港", "吉林", "龙江", "蒙泰", "新疆", "青海",
    "宁夏", "甘肃", "海南", "厦门", "福耀", "汇川", "恒瑞", "海天", "格力", "美的", "伊利",
    "光明", "上汽", "一汽", "东风", "中远", "招航", "国电", "华电", "大唐", "三峡", "中铝",
    "紫金", "江铜", "云铝", "宝钢", "武钢", "马钢", "首钢", "包钢", "攀钢", "中船", "航天",
    "中航", "洪都", "星网", "浪潮", "用友", "恒生", "金山", "同方", "紫光", "华工", "天士",
    "同仁", "白云", "云南", "片仔", "东阿", "九州", "华润", "康美", "复星", "上药", "国药",
    "万向", "雅戈", "杉杉", "红豆", "海澜", "鲁泰", "华孚", "际华", "安踏", "森马", "太平",
    "国泰", "广发", "华泰", "申万", "东吴", "西南", "国元", "长城", "方正", "光大", "中银",
    "新华", "人保", "中铁", "中建", "中交", "葛洲", "隧道", "龙元", "宏润", "浦东", "陆江",
    "外高", "张江", "金桥", "世茂", "绿地", "保利", "万通", "泛海", "华侨", "天健", "深物",
    "沙河", "特力", "深康", "南玻", "盐田", "赤湾", "招港", "天马", "中兴", "长虹", "康佳",
};

// Two-character trades.
const char* const kTrades[] = {
    "银行", "股份", "科技", "电子", "医药", "地产", "能源", "电力", "控股", "集团", "实业",
    "证券", "机械", "化工", "新材", "传媒", "汽车", "钢铁", "建设", "航空", "食品", "酒业",
    "港口", "高速", "物流", "通信", "软件", "信息", "生物", "环保", "水务", "燃气", "矿业",
    "黄金", "有色", "纺织", "服饰", "家电", "重工", "装备", "电气", "光电", "半导", "精工",
    "智能", "数码", "网络", "文化", "旅游", "酒店", "农业", "牧业", "种业", "渔业", "林业",
    "造纸", "包装", "玻璃", "水泥", "建材", "陶瓷", "轮胎", "橡胶", "塑业", "涂料", "照明",
    "电缆", "电池", "储能", "风电", "光伏", "核电", "石化", "油服", "煤业", "焦化", "盐业",
};

// Full-width brands, which GBK writes as two-byte letters.
const char* const kBrands[] = {
    "ＴＣＬ", "ＳＯＨＯ", "ＣＲＴ", "ＡＢＣ", "ＨＴＣ", "ＧＤＣ",
};

// Shared by IndexName and FundName, so an added topic widens both kinds of name.
const char* const kIndexTopics[] = {
    "能源", "材料", "工业", "可选", "消费", "医药", "金融", "信息", "电信", "公用", "地产",
    "红利", "治理", "价值", "成长", "小盘", "中盘", "大盘", "民企", "国企", "央企", "周期",
    "低波", "动量", "基建", "科创", "环保", "新能", "军工", "农业", "养老", "健康",
};

// Two characters each, so a house joined to a topic takes 12 bytes of UTF-8.
const char* const kFundHouses[] = {
    "华安", "嘉实", "南方", "博时", "易方", "广发", "富国", "汇添", "鹏华", "银华", "大成",
    "国投", "工银", "建信", "招商", "华宝", "长盛", "景顺", "融通", "泰达", "天弘", "兴全",
};

// Widths differ here: "能源" with "ETF" takes 9 bytes, with "分级" it takes 12.
const char* const kFundKinds[] = {"ETF", "LOF", "分级", "联接", "增强", "债券", "货币"};

// The length is deduced from the array type, so a list can grow without a count or an end mark
// being kept in step. A plain pointer does not compile here.
template <size_t N>
constexpr size_t Count(const char* const (&)[N])
{
    return N;
}

// The longest prefix of a UTF-8 text within maxBytes that does not split a character.
std::string CutUtf8(const std::string& s, size_t maxBytes)
{
    // Returning here also keeps s[n] below within the text.
    if (s.size() <= maxBytes)
        return s;
    size_t n = maxBytes;
    // s[n] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut falls
    // inside a character and moves back to its lead byte. "ST浦江电" cut at 6 lands inside "江", steps
    // back to 5 and gives "ST浦".
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

} // namespace

// XOR with a constant keeps different seeds different, and an equal seed starts the same sequence
// again.
NameGenerator::NameGenerator(uint64_t seed) : m_rng(seed ^ 0x9E3779B97F4A7C15ull) {}

// Both ends of the distribution are inclusive, hence count - 1. The list must not be empty: a
// count of 0 would wrap round to a huge upper bound.
std::string NameGenerator::Pick(const char* const* list, size_t count)
{
    return list[std::uniform_int_distribution<size_t>(0, count - 1)(m_rng)];
}

// Returns the base itself when it is free and otherwise a variant, recording whichever it returns.
// If "浦江电子" is taken, the first six bytes "浦江" stay and a random trade follows, perhaps "浦江银行".
// Names set by Reserve count as taken too.
std::string NameGenerator::Unique(const std::string& base)
{
    if (m_used.insert(base).second)
        return base;
    // A clash gets a distinguishing trade word or, at last, a number; names stay short
    // enough for the 19 bytes a code record holds.
    for (int i = 0; i < 40; ++i) {
        // Only six bytes of the base survive, so a suffix such as "CWB1" after a two-character
        // head gives way to the trade word.
        std::string alt = CutUtf8(base, 6) + Pick(kTrades, Count(kTrades));
        if (m_used.insert(alt).second)
            return alt;
    }
    // Ends the search for certain: the number rises until a free name turns up, starting with
    // "浦江2".
    for (int n = 2;; ++n) {
        std::string alt = CutUtf8(base, 6) + std::to_string(n);
        if (m_used.insert(alt).second)
            return alt;
    }
}

// One roll of 0 to 99 picks the form: 0-1 "*ST", 2-3 "ST", 4-5 the "Ａ" suffix, 6 a brand, 7 the
// "Ｎ" prefix, and 8-99 the plain head and trade. Head and trade are drawn before the choice, so a
// brand name uses up a head draw as well.
std::string NameGenerator::ShareName()
{
    std::uniform_int_distribution<int> roll(0, 99);
    int r = roll(m_rng);
    std::string head = Pick(kHeads, Count(kHeads));
    std::string trade = Pick(kTrades, Count(kTrades));
    // substr counts bytes: 6 keeps the whole head and 3 the first character of the trade, as in
    // "*ST浦江电" from "浦江" and "电子".
    if (r < 2)
        return Unique("*ST" + head.substr(0, 6) + trade.substr(0, 3));
    if (r < 4)
        return Unique("ST" + head + trade.substr(0, 3));
    if (r < 6)
        return Unique(head + trade.substr(0, 3) + "Ａ");
    if (r < 7)
        return Unique(Pick(kBrands, Count(kBrands)) + trade);
    if (r < 8)
        return Unique("Ｎ" + head + trade.substr(0, 3));
    return Unique(head + trade);
}

std::string NameGenerator::BShareName()
{
    std::string head = Pick(kHeads, Count(kHeads));
    std::uniform_int_distribution<int> roll(0, 1);
    if (roll(m_rng) == 0)
        return Unique(head + "Ｂ股");
    return Unique(head + Pick(kTrades, Count(kTrades)).substr(0, 3) + "Ｂ");
}

// Each exchange has only as many regular names as there are topics; later calls get the variants
// of Unique, such as "上证银行".
std::string NameGenerator::IndexName(bool shanghai)
{
    return Unique(std::string(shanghai ? "上证" : "深证") + Pick(kIndexTopics, Count(kIndexTopics)));
}

// Three forms with equal chances. The house is drawn before the switch, so the topic-and-kind form
// spends that draw too.
std::string NameGenerator::FundName()
{
    std::uniform_int_distribution<int> roll(0, 2);
    std::string house = Pick(kFundHouses, Count(kFundHouses));
    switch (roll(m_rng)) {
    case 0: return Unique("基金" + house);
    case 1: return Unique(house + Pick(kIndexTopics, Count(kIndexTopics)));
    default: return Unique(Pick(kIndexTopics, Count(kIndexTopics)) + Pick(kFundKinds, Count(kFundKinds)));
    }
}

std::string NameGenerator::BondName(bool convertible)
{
    if (convertible)
        return Unique(Pick(kHeads, Count(kHeads)) + "转债");
    std::uniform_int_distribution<int> year(1, 24);
    std::uniform_int_distribution<int> serial(1, 29);
    char buf[16];
    // Both numbers are padded to two digits: year 7 and serial 12 give "0712".
    std::snprintf(buf, sizeof buf, "%02d%02d", year(m_rng), serial(m_rng));
    std::uniform_int_distribution<int> roll(0, 2);
    static const char* const kinds[] = {"国债", "企债", "地债"};
    return Unique(std::string(kinds[roll(m_rng)]) + buf);
}

std::string NameGenerator::WarrantName()
{
    static const char* const kinds[] = {"CWB1", "JTP1", "JTB1", "YGC1", "ZYP1"};
    std::uniform_int_distribution<size_t> roll(0, std::size(kinds) - 1);
    return Unique(Pick(kHeads, Count(kHeads)) + kinds[roll(m_rng)]);
}

// Uses no random draw: 7 days give "GC007" or "R-007". A second call with the same arguments finds
// the name taken and gets a trade word added.
std::string NameGenerator::RepoName(int days, bool shanghai)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, shanghai ? "GC%03d" : "R-%03d", days);
    return Unique(buf);
}

// The tag is appended as it is and must be a valid C string, not null.
std::string NameGenerator::OtherName(const char* tag)
{
    return Unique(Pick(kHeads, Count(kHeads)) + tag);
}

} // namespace qvdemo
