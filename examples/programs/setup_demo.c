// SPDX-License-Identifier: Zlib
/* setup_demo.exe: the follow-on program of the example package (packaged as
 * SETUP.EXE). A real SETUP program would install the files extracted beside
 * it; this one shows what it was given:
 *
 *   - its command line, byte for byte, and its arguments one by one,
 *   - its current directory (the caller's, not the folder it runs from),
 *   - every file and folder beside it, with sizes.
 *
 * It writes that to SETUP_DEMO.TXT in its current directory, so that the
 * report outlives the clean-up that follows its end. Unless one of its
 * arguments is "-s" (a package started silently passes it on), it also shows
 * the report in a message box, which closes itself after DEMO_BOX_MS if
 * nobody presses OK. */
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

enum { DEMO_BOX_MS = 15000, REPORT_SIZE = 16384 };

static const char kTitle[] = "Programa de instalaci\xf3n de ejemplo"; /* cp1252 */
static const char kReportName[] = "SETUP_DEMO.TXT";

static char report[REPORT_SIZE];
static size_t used;

/* Append formatted text; what does not fit is dropped whole, with a mark. */
static void Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t room = sizeof report - used;
    int n = _vsnprintf(report + used, room, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= room) {
        report[used] = '\0';
        return;
    }
    used += (size_t)n;
}

/* Every file and folder below root\rel, depth first. */
static void ListTree(const char* root, const char* rel, int* count) {
    char pattern[MAX_PATH * 2];
    snprintf(pattern, sizeof pattern, "%s%s*", root, rel);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
        char path[MAX_PATH * 2];
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            snprintf(path, sizeof path, "%s%s\\", rel, fd.cFileName);
            Add("  %-32s (folder)\r\n", path);
            ListTree(root, path, count);
        } else {
            snprintf(path, sizeof path, "%s%s", rel, fd.cFileName);
            Add("  %-32s %lu bytes\r\n", path, (unsigned long)fd.nFileSizeLow);
        }
        ++*count;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

/* The message box is the only window of this thread while it shows. */
static BOOL CALLBACK CloseBox(HWND window, LPARAM unused) {
    char cls[16];
    (void)unused;
    if (GetClassNameA(window, cls, sizeof cls) && strcmp(cls, "#32770") == 0)
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

static void CALLBACK OnBoxTimeout(HWND window, UINT message, UINT_PTR id, DWORD time) {
    (void)window, (void)message, (void)id, (void)time;
    EnumThreadWindows(GetCurrentThreadId(), CloseBox, 0);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
    (void)instance, (void)previous, (void)args, (void)show;
    int silent = 0;
    for (int i = 1; i < __argc; ++i)
        if (lstrcmpiA(__argv[i], "-s") == 0) silent = 1;

    char self[MAX_PATH], cwd[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    if (n == 0 || n >= sizeof self) self[0] = '\0';
    char* slash = strrchr(self, '\\');
    if (slash) slash[1] = '\0';
    if (GetCurrentDirectoryA(sizeof cwd, cwd) == 0) cwd[0] = '\0';

    Add("process id: %lu\r\n", (unsigned long)GetCurrentProcessId());
    Add("command line: %s\r\n", GetCommandLineA());
    for (int i = 1; i < __argc; ++i) Add("  argument %d: %s\r\n", i, __argv[i]);
    Add("current directory: %s\r\n", cwd);
    Add("running from: %s\r\n", self);
    Add("files beside it:\r\n");
    int count = 0;
    ListTree(self, "", &count);
    Add("(%d entries)\r\n", count);

    HANDLE out = CreateFileA(kReportName, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD put;
        WriteFile(out, report, (DWORD)used, &put, NULL);
        CloseHandle(out);
    }
    if (!silent) {
        SetTimer(NULL, 0, DEMO_BOX_MS, OnBoxTimeout);
        MessageBoxA(NULL, report, kTitle, MB_OK | MB_ICONINFORMATION);
    }
    return 0;
}
