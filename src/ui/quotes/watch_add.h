#pragma once

#include <functional>
#include <string>
#include <string_view>

class QWidget;

// Adding a stock to the 自选股 from wherever a stock is chosen (the quote list, the keyboard
// helper). The program installs the sink, which owns the list; without one nothing happens.
// `parent` places any message the sink shows (the list is full).
void AddToWatchlist(QWidget* parent, std::string_view code);
void SetWatchlistSink(std::function<void(QWidget* parent, const std::string& code)> sink);
