// SPDX-License-Identifier: Zlib
// The entry point: the whole run, straight through, on one thread.
#include <windows.h>
#include <stdlib.h>

#include "base/stub_hooks.h"
#include "base/texts.h"
#include "extract/cleanup.h"
#include "extract/extraction.h"
#include "extract/workdir.h"
#include "launch/launch_win32.h"
#include "package/record.h"
#include "platform/platform_win32.h"
#include "run/messages_win32.h"
#include "run/options.h"
#include "ui/show_string.h"
#include "ui/ui_win32.h"

// Turn the result into what the user sees: nothing, one message, or one
// message followed by the clean-up pass.
static void ReportOutcome(ExtractResult code, const char* failedName) {
    Outcome o = OutcomeFor(code);
    if (o.destroyWindow) DestroyWindow(progressWindow);
    if (o.hideWindow) ShowWindow(progressWindow, SW_HIDE);
    if (o.stringId != 0)
        (void)ShowString(MSG_OWNER_NONE, o.stringId, MSG_OK, o.formatName ? failedName : "",
                         o.formatCode ? code : 0);
    if (o.cleanUp) CleanUpExtracted();
}

// A package is often started from a downloads folder that also holds files
// the user never looked at: DLLs are loaded from the system directory only.
// SetDefaultDllDirectories is found at run time, so that systems without it
// still start.
static void RestrictDllSearch(void) {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesFn setDirs =
        (SetDefaultDllDirectoriesFn)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDirs != NULL) (void)setDirs(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
    (void)SetDllDirectoryA("");
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
    (void)previous;
    (void)commandLine;
    (void)showCommand;
    RestrictDllSearch();
    moduleInstance = instance;

    CreateDrawingObjects();
    CreateProgressWindow(instance, CleanUpExtracted);

    ParseOptions(__argc, __argv);
    if (silentMode) PrepareSilentLog();

    WorkDir[0] = '\0';
    if (!ChooseWorkDir(WorkDir)) (void)ShowString(MSG_OWNER_NONE, STR_NO_SPACE, MSG_OK, "", 0);
    PlatformUseOnDiskSpelling(WorkDir);

    char failedName[RECORD_NAME_MAX + 1] = "";
    ExtractResult code = RunExtraction(failedName);
    ReportOutcome(code, failedName);

    DeleteDrawingObjects();
    // 0 unless the package asks for its outcome.
    return (int)ExitCodeFor(packageExitCodes, code, followOnExitCode);
}
