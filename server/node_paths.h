/*
 * Builds the path strings that name nodes, with backslashes between the parts. The store looks
 * nodes up by exact text, so publishers and requests have to agree on each letter and its case.
 */
#pragma once

#include <cstdint>
#include <string>

namespace qvdemo {

// Paths of the quote server's nodes.
namespace node_paths {

inline const std::string kSettings = "Root\\System\\Settings.xml";
inline const std::string kPopMsgRoot = "Root\\PopMsg\\";
inline const std::string kPopMsgAll = "Root\\PopMsg\\Quorvex.msg";
inline const std::string kPopMsgAction = "Root\\PopMsg\\Action.msg";
inline const std::string kPopMsgProduct = "Root\\PopMsg\\Product.msg";

// Zero means SH and any other value SZ, with no range check.
inline std::string MarketText(int32_t market)
{
    return market == 0 ? "SH" : "SZ";
}
inline std::string FullReport(int32_t market)
{
    return "Root\\" + MarketText(market) + "\\HQ\\all.RPT";
}
inline std::string Incremental(int32_t market)
{
    return "Root\\" + MarketText(market) + "\\HQ\\smallupdatepart.SRPT";
}
inline std::string IndexReport(int32_t market)
{
    return "Root\\" + MarketText(market) + (market == 0 ? "\\HQ\\000001.RPT" : "\\HQ\\399001.RPT");
}
inline std::string CodeTable(int32_t market)
{
    return "Root\\" + MarketText(market) + "\\CodeTable\\" + MarketText(market) + ".cod";
}
inline std::string UserPopMsg(const std::string& user, const char* file)
{
    return kPopMsgRoot + user + "\\" + file;
}

} // namespace node_paths

} // namespace qvdemo
