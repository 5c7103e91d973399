/*
 * Connects the frame's settings hooks to the settings object, two modal dialogs and the program
 * launcher. The hooks share one heap copy of the dependencies, which keeps them usable after the
 * wiring call returns. They read the settings when they run, not when they are set up.
 */
#include "ui/mainframe/frame_settings.h"

#include <memory>

#include "config/bound_programs.h"
#include "config/settings.h"
#include "login/system_settings.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"
#include "platform/user_store.h"
#include "ui/mainframe/dlg_out_soft.h"
#include "ui/mainframe/sys_set_dlg.h"

void AddFrameSettingsHooks(MainFrameHooks& hooks, FrameSettingsDeps deps)
{
    auto d = std::make_shared<FrameSettingsDeps>(std::move(deps));
    if (d->settings == nullptr)
        d->settings = &CSettings::GetInstance();
    // Asked each time a dialog opens, since the frame receives these hooks in its constructor and
    // cannot be named as parent before that.
    auto parent = [d]() -> QWidget* { return d->dialogParent ? d->dialogParent() : nullptr; };
    auto outSoftFile = [d] { return d->outSoftFile.empty() ? BoundProgramsFilePath() : d->outSoftFile; };

    hooks.exitFlag = [d] { return d->settings->ExitFlag(); };

    hooks.systemSettings = [d, parent] {
        // Lives on this stack frame until exec() returns, so its address stays valid while the
        // dialog is open.
        UserStore defaultStore;
        SystemSettingsContext c;
        c.store = d->store != nullptr ? d->store : &defaultStore;
        c.settings = d->settings;
        c.programPath = d->programPath;
        c.autoRun = d->autoRun;
        c.setAutoRun = d->setAutoRun;
        CSysSetDlg dlg(std::move(c), parent());
        dlg.exec();
    };

    hooks.boundProgramsDialog = [d, parent, outSoftFile] {
        CSettings* settings = d->settings;
        CDlgOutSoft dlg(outSoftFile(), [settings](const BoundProgramList& list) { settings->SetBoundPrograms(list); },
                        parent());
        dlg.exec();
    };

    hooks.boundProgramNames = [d] {
        std::vector<std::string> names;
        for (const std::string& text : BoundProgramMenuTexts(d->settings->BoundPrograms()))
            names.push_back(GbkToUtf8(text));
        return names;
    };

    // The index counts from 0 because the frame subtracts ID_OUTSOFT_FIRST: command 32792 arrives
    // as 2.
    hooks.launchBoundProgram = [d](int index) {
        // The result is not shown: a program that does not start only leaves a diagnostic line.
        if (!LaunchBoundProgram(d->settings->BoundPrograms(), index))
            DiagLogf("bound program %d was not started", index);
    };
}
