// SPDX-License-Identifier: Zlib
// LaunchFollowOn and RunAndWait: start the packaged program, wait for it and
// for a "qxdelete" window after it, then clean up.
#include <windows.h>

#include <stdlib.h>

#include "base/texts.h"
#include "base/win32_errors.h"
#include "extract/cleanup.h"
#include "extract/workdir.h"
#include "launch/command_line.h"
#include "launch/launch_win32.h"
#include "base/stub_hooks.h"
#include "ui/show_string.h"
#include "ui/ui_win32.h"

uint32_t followOnExitCode;

enum {
    WAIT_SLICE_MS = 200,         // messages are handled at least five times a second
    WAIT_WINDOW_LIMIT_MS = 5000  // the "qxdelete" window is waited for this long at most
};

// Start `line` (writable: process creation may change it), hide `window`,
// and wait for the program and then for the "qxdelete" window, draining the
// message queue all along. 0 once the program was started, else the Win32
// error of the failed start.
static DWORD RunAndWait(char* line, HWND window) {
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process;
    // The program starts in the directory the package was started in, not in
    // the work directory.
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return GetLastError();
    ShowWindow(window, SW_HIDE);

    // The end of the wait, or a failed wait, ends the loop alike; after a
    // failed one the program's code is unknown (it may still run).
    DWORD waited;
    do DrainMessageQueue();
    while ((waited = WaitForSingleObject(process.hProcess, WAIT_SLICE_MS)) == WAIT_TIMEOUT);
    DWORD code;
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code))
        code = WIN32_ERROR_INSTALL_FAILURE;
    followOnExitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    if (FindWindowA(SFX_WAIT_WINDOW_CLASS, NULL) == NULL) return 0;
    DWORD start = GetTickCount();
    // Polled without a pause; the unsigned difference survives the tick
    // count's wrap.
    while (GetTickCount() - start < WAIT_WINDOW_LIMIT_MS) {
        DrainMessageQueue();
        if (FindWindowA(SFX_WAIT_WINDOW_CLASS, NULL) == NULL) break;
    }
    return 0;
}

void LaunchFollowOn(const char* command) {
    // The line is sized to its parts. One that Windows cannot take is a
    // failed start, reported with the error of a name too long.
    size_t length = FollowOnLineLength(command, WorkDir, __argc, __argv);
    DWORD error = ERROR_FILENAME_EXCED_RANGE;
    if (length < COMMAND_LINE_LIMIT) {
        char* line = (char*)HeapAlloc(GetProcessHeap(), 0, length + 1);
        if (line == NULL) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            if (BuildFollowOnLine(command, WorkDir, __argc, __argv, line, length + 1))
                error = RunAndWait(line, progressWindow);
            HeapFree(GetProcessHeap(), 0, line);
        }
    }
    // Everything extracted goes, whether the program ran or not.
    CleanUpExtracted();
    if (error != 0) {
        followOnExitCode = error;
        (void)ShowString(MSG_OWNER_PROGRESS, STR_START_FAILED, MSG_OK, "", (long)error);
    }
}
