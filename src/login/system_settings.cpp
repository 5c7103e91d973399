/*
 * Reads and saves the system settings through the context's pointers and callbacks; a null pointer
 * or empty callback skips its step. Saving has two independent halves: the close choice goes to
 * the store first, then the autostart choice goes to the login logic and the entry, so a failed
 * store write does not stop the second half.
 */
#include "login/system_settings.h"

#include "config/settings.h"
#include "login/autostart.h"
#include "platform/diag_log.h"
#include "platform/user_store.h"

SystemSettingsValues ReadSystemSettings(const SystemSettingsContext& context)
{
    SystemSettingsValues v;
    v.autoStart = context.autoRun && context.autoRun();
    v.exitFlag = context.settings != nullptr ? NormalizeExitFlag(context.settings->ExitFlag()) : 0;
    return v;
}

SystemSettingsSaveResult SaveSystemSettings(const SystemSettingsContext& context,
                                            const SystemSettingsValues& values)
{
    SystemSettingsSaveResult result;
    const uint32_t exitFlag = NormalizeExitFlag(values.exitFlag);

    // The store is created when it does not exist yet: on a fresh profile the choice would
    // otherwise be lost.
    if (context.store != nullptr) {
        // A failed first write skips the second, and the settings in memory change only after both
        // have succeeded.
        result.flagsWritten = context.store->SetDword("ExitNotify", 1)
            && context.store->SetDword("ExitFlag", exitFlag);
        if (result.flagsWritten && context.settings != nullptr) {
            context.settings->SetExitNotify(1);
            context.settings->SetExitFlag(exitFlag);
        }
        if (!result.flagsWritten)
            DiagLog("the close choice could not be written to the per-user store");
    }

    const bool current = context.autoRun && context.autoRun();
    if (values.autoStart == current)
        return result;
    result.autoStartChanged = true;
    if (context.setAutoRun)
        context.setAutoRun(values.autoStart);
    if (context.showMessage)
        context.showMessage(std::string(kAutostartNotice));
    // Without a path the logic keeps the new value, but autoStartWritten stays false.
    if (context.programPath.empty())
        return result;
    result.autoStartWritten = ApplyAutostart(values.autoStart, context.programPath);
    if (!result.autoStartWritten) {
        // The login dialog's box must not claim what the entry does not say.
        const bool present = ReadAutostartCommand().has_value();
        DiagLogf("the autostart entry could not be %s; it is %s", values.autoStart ? "written" : "removed",
                 present ? "present" : "absent");
        // If switching on fails and the entry is absent, the logic goes back to off; when the
        // entry already matches the request, the value set above stands.
        if (context.setAutoRun && present != values.autoStart)
            context.setAutoRun(present);
    }
    return result;
}
