/*
 * Keeps a copy of each diagnostic line that reaches its sink during the object's life, with one
 * mutex guarding the list because writers may be on other threads while the test queries it.
 */
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diag_log.h"

// Collects the diagnostic lines written while it lives (from any thread).
class DiagCapture {
public:
    DiagCapture()
    {
        SetDiagLogSink([this](std::string_view line) {
            std::lock_guard lock(m_lock);
            m_lines.emplace_back(line);
        });
    }
    // Takes the sink out before the members it writes to are destroyed.
    ~DiagCapture() { SetDiagLogSink({}); }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    int Count(std::string_view text) const
    {
        std::lock_guard lock(m_lock);
        int n = 0;
        // Counts lines, not occurrences: a line holding the text twice adds 1.
        for (const auto& l : m_lines)
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool Has(std::string_view text) const { return Count(text) > 0; }
    std::string All() const
    {
        std::lock_guard lock(m_lock);
        std::string all;
        for (const auto& l : m_lines)
            all += l + (l.empty() || l.back() != '\n' ? "\n" : "");
        return all;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};
