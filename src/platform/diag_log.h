#pragma once

#include <functional>
#include <string>
#include <string_view>

// The diagnostic channel: plain text lines for developers, silent unless QUORVEX_DEBUG=1 is
// set in the environment (or a sink is installed). Never write passwords or addresses that
// carry them here. Control characters other than line feeds are written escaped ("\x1b").

bool DiagLogEnabled();
void DiagLog(std::string_view line);
void DiagLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests and tools can capture the lines. The sink is called under a lock, from any thread;
// pass an empty function to remove it.
void SetDiagLogSink(std::function<void(std::string_view)> sink);
