#pragma once

#include "diag/crash_reporter.h"

// The reporter's one window: the question as a Yes/No box and its messages as OK boxes,
// each captioned with the application's name. Needs a QApplication.
class DialogReporterUi final : public IReporterUi {
public:
    bool AskToSend(const std::string& question, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
};

// True when a window can be shown: a display is named and the Qt platform is not a
// headless one. Call before making the QApplication; it may pick a fallback platform so that
// an unreachable display means "no display" instead of an abort.
bool PrepareDisplay();
