// Messages and the silent-mode log: every text reaches the user here, as a
// message box or, in silent mode, as one line of the log.
#include <windows.h>

#include "base/format.h"
#include "base/option_state.h"
#include "platform/platform_win32.h"
#include "run/log_path.h"
#include "run/messages_win32.h"

// The log is opened and closed for every line, sharing everything, so that
// the follow-on program (which gets the same -s and -f2) can write to it too.
static void AppendLogLine(const char* text) {
    HANDLE h = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return;  // the line is lost without notice
    // Text mode: every line feed is written as CR LF.
    char line[1024];
    int n = 0;
    for (const char* p = text; *p && n < (int)sizeof line - 4; ++p) {
        if (*p == '\n') line[n++] = '\r';
        line[n++] = *p;
    }
    line[n++] = '\r';
    line[n++] = '\n';
    DWORD put;
    (void)WriteFile(h, line, (DWORD)n, &put, NULL);
    CloseHandle(h);
}

int ShowMessageOrLog(HWND owner, const char* text, const char* title, UINT type) {
    if (!silentMode) return MessageBoxA(owner, text, title, type);
    if (logPath[0] != '\0') AppendLogLine(text);
    return 1;
}

int ShowString(HWND owner, unsigned id, UINT type, const char* text, long number) {
    char title[128], format[128], message[1024];
    if (LoadStringA(moduleInstance, 1, title, sizeof title) == 0) title[0] = '\0';
    if (LoadStringA(moduleInstance, id, format, sizeof format) == 0) format[0] = '\0';
    (void)FormatText(message, sizeof message, format, text, number);
    return ShowMessageOrLog(owner, message, title, type);
}

void PrepareSilentLog(HINSTANCE instance) {
    char programPath[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(instance, programPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) programPath[0] = '\0';
    programPath[MAX_PATH] = '\0';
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
    if (logPath[0] == '\0') return;
    HANDLE h = CreateFileA(logPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);  // a failure is ignored
}
