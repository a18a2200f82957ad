// SPDX-License-Identifier: Zlib
// Messages and the silent-mode log: every text reaches the user here, as a
// message box or, in silent mode, as one line of the log.
#include <windows.h>

#include "base/option_state.h"
#include "base/sizes.h"
#include "platform/platform.h"
#include "run/messages_win32.h"
#include "run/silent_log.h"

int ShowMessageOrLog(HWND owner, const char* text, const char* title, UINT type) {
    if (!silentMode) return MessageBoxA(owner, text, title, type);
    if (logPath[0] != '\0') AppendLogLine(logPath, text);
    return 1;
}

void PrepareSilentLog(void) {
    // When the program's own path cannot be had (it stays empty), a log
    // "beside the program" is one in the current directory.
    char programPath[PATH_BUFFER_SIZE];
    (void)platform.programPath(&platform, programPath, sizeof programPath);
    char composed[LOG_PATH_SIZE];
    (void)ComposeLogPath(logPath, programPath, composed, sizeof composed);
    // A relative path is resolved once, against the directory the package was
    // started in: the program changes its current directory later, and the
    // lines must not scatter.
    if (composed[0] != '\0' && LogPathIsRelative(composed)) {
        char full[LOG_PATH_SIZE];
        DWORD m = GetFullPathNameA(composed, sizeof full, full, NULL);
        if (m > 0 && m < sizeof full) lstrcpynA(composed, full, sizeof composed);
    }
    lstrcpynA(logPath, composed, sizeof logPath);
    if (logPath[0] != '\0') CreateEmptyLog(logPath);
}
