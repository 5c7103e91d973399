#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CSettings;
class UserStore;

// The two choices of the system settings dialog.
struct SystemSettingsValues {
    bool autoStart = false; // start with the desktop session (the autostart entry)
    uint32_t exitFlag = 0;  // ExitChoice: what closing the main window means
};

// What opening and saving the system settings reach.
struct SystemSettingsContext {
    UserStore* store = nullptr;
    CSettings* settings = nullptr;
    // The program path the autostart entry names; empty: the entry is never touched.
    std::string programPath;
    // The login logic's m_bAutoRun.
    std::function<bool()> autoRun;
    // Sets the login logic's m_bAutoRun and m_bAutoRunInit (on its own thread, in call order)
    // and lets the login dialog refresh its controls.
    std::function<void(bool on)> setAutoRun;
    // A message box with an OK button (UTF-8); it returns when the user has closed it.
    std::function<void(const std::string& text)> showMessage;
};

// Shown before the autostart entry is written or removed.
inline constexpr std::string_view kAutostartNotice =
    "为了保存开机启动设置，本程序需要写注册表，监测注册表的程序可能会提醒您这一情况，请信任它。";

// What the dialog shows when it opens: the login logic's box and the settings' close choice.
SystemSettingsValues ReadSystemSettings(const SystemSettingsContext& context);

struct SystemSettingsSaveResult {
    bool flagsWritten = false;     // ExitNotify and ExitFlag are in the store and the settings
    bool autoStartChanged = false; // the box differed from the login logic's m_bAutoRun
    bool autoStartWritten = false; // the entry now follows the box (by the compare rules)
};

// Saving: ExitNotify = 1 and ExitFlag go to the per-user store (made when it is missing) and,
// once written, to the settings. When the box differs from the login logic's m_bAutoRun, the
// logic takes the new value, the notice is shown, and the autostart entry is written or
// removed by its compare rules; if that fails the logic is set back to what the entry says.
SystemSettingsSaveResult SaveSystemSettings(const SystemSettingsContext& context,
                                            const SystemSettingsValues& values);
