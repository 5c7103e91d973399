#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// A stock's page on the service: the log analysis page for stocks, the stock data page for
// other securities. Shared by the quote list, the keyboard helper and the web views.

// Expands a printf-style address template: each "%s" or "%d" takes the next argument as it
// stands, "%%" gives "%", and anything else (another conversion, a missing argument) is kept
// as text. No conversion ever reads memory the caller did not pass.
std::string ExpandAddressTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args);

// Escapes every byte of a code outside [A-Za-z0-9._~-] as %XX, so that a code from the code
// table can never add parameters or paths to an address.
std::string EscapeUrlValue(std::string_view value);

// The page address of a code and a market number (0 SH, non-zero SZ), from the log analysis
// template (%s code) and the stock data template (%d market, %s code). Empty when the chosen
// template is empty (the settings are not loaded).
std::string StockPageAddress(std::string_view code, int32_t market, std::string_view logAnalysisTemplate,
                             std::string_view stockDataTemplate);

// Builds the address from the process's settings and hands it to the page sink. The browser
// window installs the sink: it forwards the address to CIEDlg::ShowUrl, which shows the page.
// Without a sink, or without an address, nothing opens and a diagnostic line is written.
void OpenStockPage(std::string_view code, int32_t market);

// The address is GBK bytes as the settings hold them. An empty function removes the sink.
void SetStockPageSink(std::function<void(const std::string& url)> sink);
