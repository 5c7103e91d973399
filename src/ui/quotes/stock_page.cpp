/*
 * Builds the web address of a stock's page and passes it to the installed sink. Opening a page
 * takes a snapshot of the settings, picks a template by the type of security, fills it in and
 * calls the sink. The sink is shared by the whole process and guarded by a mutex, and it must be
 * installed before a page can open.
 */
#include "ui/quotes/stock_page.h"

#include <mutex>

#include "config/settings.h"
#include "market/stock_type.h"
#include "platform/diag_log.h"

namespace {

std::mutex g_sinkLock;
std::function<void(const std::string&)> g_sink;

} // namespace

std::string ExpandAddressTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        // A '%' at the very end is kept as text; testing for it here keeps tmpl[i + 1] in range.
        if (c != '%' || i + 1 == tmpl.size()) {
            out += c;
            continue;
        }
        const char conv = tmpl[i + 1];
        if (conv == '%') {
            out += '%';
            ++i;
        } else if ((conv == 's' || conv == 'd') && next != args.end()) {
            // Inserted text is not scanned again, so an escape such as %A1 inside an argument
            // survives.
            out += *next++;
            ++i;
        } else {
            // Copies just the '%'; the next pass copies the character after it, so "%d" with no
            // argument left stays "%d".
            out += c;
        }
    }
    return out;
}

std::string EscapeUrlValue(std::string_view value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // The byte must be unsigned: as a negative char, c >> 4 would index outside kHex. 0xA1 becomes
    // "%A1".
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string StockPageAddress(std::string_view code, int32_t market, std::string_view logAnalysisTemplate,
                             std::string_view stockDataTemplate)
{
    const std::string_view marketText = market != 0 ? "SZ" : "SH";
    const std::string value = EscapeUrlValue(code);
    // Classification needs the raw code; the escaped form is for the address alone.
    if (ClassifyStock(marketText, code) & TYPE_STOCK) {
        if (logAnalysisTemplate.empty())
            return {};
        return ExpandAddressTemplate(logAnalysisTemplate, {value});
    }
    if (stockDataTemplate.empty())
        return {};
    const std::string marketNumber = std::to_string(market);
    // Arguments are taken by position, so the template must name the market before the code.
    return ExpandAddressTemplate(stockDataTemplate, {marketNumber, value});
}

void OpenStockPage(std::string_view code, int32_t market)
{
    const CSettings::AddressSnapshot addresses = CSettings::GetInstance().Snapshot();
    const std::string url =
        StockPageAddress(code, market, addresses.web.logAnalysis, addresses.stockData);
    if (url.empty()) {
        DiagLog("OpenStockPage: no page address (settings not loaded)");
        return;
    }
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(g_sinkLock);
        // The sink is copied under the lock and called after its release, so a sink that calls
        // SetStockPageSink does not deadlock. A sink replaced in between can still receive this
        // one address.
        sink = g_sink;
    }
    if (!sink) {
        DiagLog("OpenStockPage: no browser window to show the page");
        return;
    }
    sink(url);
}

void SetStockPageSink(std::function<void(const std::string& url)> sink)
{
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}
