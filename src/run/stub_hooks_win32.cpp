// SPDX-License-Identifier: Zlib
// The stub's hooks (base/stub_hooks.h) as the stub answers them: the message
// pump, the progress window and the prompts of ui/, the messages and the log
// of run/, the string table of the program's own image, and the launcher.
#include <windows.h>

#include "base/stub_hooks.h"
#include "launch/launch_win32.h"
#include "platform/platform_win32.h"
#include "run/messages_win32.h"
#include "ui/ui_win32.h"

static int ShowMessageHook(int owner, const char* text, const char* title, unsigned type) {
    return ShowMessageOrLog(owner == MSG_OWNER_PROGRESS ? progressWindow : NULL, text, title, type);
}

static int LoadStringHook(unsigned id, char* buf, int size) {
    return LoadStringA(moduleInstance, id, buf, size);
}

static const StubHooks kWin32Hooks = {
    DrainMessageQueue, ReportArchiveProgress, PumpAndUpdateProgress, ShowMessageHook,
    ShowProgressWindow, LoadStringHook, LaunchFollowOn,
};

StubHooks stubHooks = kWin32Hooks;

void stubHooksReset(void) { stubHooks = kWin32Hooks; }
