#pragma once

#include "diag/crash_reporter.h"

// The reporter's one window: the question as a Yes/No box and its messages as OK boxes,
// each captioned with the application's name and closed by itself when its time is up (an
// unanswered question is No). With a choice made beforehand the question is not shown and
// that choice is the answer. Needs a QApplication.
class DialogReporterUi final : public IReporterUi {
public:
    DialogReporterUi() = default;
    explicit DialogReporterUi(bool fixedAnswer) : m_fixed(true), m_answer(fixedAnswer) {}
    bool AskToSend(const std::string& question, const std::string& caption, int timeoutMs) override;
    void ShowMessage(const std::string& text, const std::string& caption, int timeoutMs) override;

private:
    bool m_fixed = false;
    bool m_answer = false;
};

// True when a window can be shown: a display is named and the Qt platform is not a
// headless one. Call before making the QApplication; it may pick a fallback platform so that
// an unreachable display means "no display" instead of an abort.
bool PrepareDisplay();
