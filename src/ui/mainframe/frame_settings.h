#pragma once

#include <functional>
#include <string>

#include "ui/mainframe/main_frame.h"

class CSettings;
class QWidget;
class UserStore;

// What the frame's settings commands reach besides the settings themselves.
struct FrameSettingsDeps {
    CSettings* settings = nullptr; // null: CSettings::GetInstance()
    UserStore* store = nullptr;    // null: the default per-user store
    std::string outSoftFile;       // empty: OutSoft.xml in the program folder
    std::string programPath;       // what the autostart entry names
    // The parent of the modal dialogs (the frame, once it exists).
    std::function<QWidget*()> dialogParent;
    // The login logic's m_bAutoRun, and setting it (with m_bAutoRunInit) on its thread.
    std::function<bool()> autoRun;
    std::function<void(bool on)> setAutoRun;
};

// Fills the frame's hooks for the system settings dialog (32809), the close choice, the
// bound-programs dialog (32784), the bound programs' menu items and their start (32790-32800).
void AddFrameSettingsHooks(MainFrameHooks& hooks, FrameSettingsDeps deps);
