// SPDX-License-Identifier: Zlib
/* recorder.exe: a follow-on program for the end-to-end tests. It appends to a
 * record file what it received, so that a test can check the command line the
 * package built, the current directory it was started in and the files it
 * could see at that moment.
 *
 * The record file is named by the environment variable RECORDER_OUT, else it
 * is RECORDER.TXT beside the program. Each run appends one block:
 *
 *   begin
 *   cmdline=<GetCommandLineA, byte for byte>
 *   argc=<n>
 *   argv=<one line per argument>
 *   cwd=<current directory>
 *   acp=<GetACP()>  tzbias=<GetTimeZoneInformation's Bias, minutes>
 *   temp=<TEMP, or the line "temp-unset">
 *   file=<path relative to RECORDER_LIST, directories end with a backslash>
 *   end
 *   ... (after the sleep and the window below)
 *   done
 *
 * Further settings, all from the environment (the command line is what is
 * being recorded, so it carries none):
 *   RECORDER_LIST=DIR       list the files and directories under DIR
 *   RECORDER_WAIT=FILE      after writing the record, wait until FILE exists
 *                           (at most a minute), so a test decides when it ends
 *   RECORDER_SLEEP=MS       sleep MS milliseconds after writing the record
 *   RECORDER_QXDELETE=MS    then show a window of class "qxdelete" for MS ms
 *   RECORDER_EXIT=N         exit code (default 0) */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HANDLE g_out = INVALID_HANDLE_VALUE;

static void Put(const char* a, const char* b) {
    DWORD put;
    WriteFile(g_out, a, (DWORD)strlen(a), &put, NULL);
    if (b) WriteFile(g_out, b, (DWORD)strlen(b), &put, NULL);
    WriteFile(g_out, "\r\n", 2, &put, NULL);
}

static DWORD EnvNumber(const char* name, DWORD fallback) {
    char value[32];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    if (n == 0 || n >= sizeof value) return fallback;
    return (DWORD)strtoul(value, NULL, 10);
}

/* Every file and directory below root\rel, depth first. */
static void ListTree(const char* root, const char* rel) {
    char pattern[MAX_PATH * 2];
    snprintf(pattern, sizeof pattern, "%s\\%s*", root, rel);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
        char path[MAX_PATH * 2];
        int dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        snprintf(path, sizeof path, "%s%s%s", rel, fd.cFileName, dir ? "\\" : "");
        Put("file=", path);
        if (dir) ListTree(root, path);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

static void ShowQxdelete(DWORD ms) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "qxdelete";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "qxdelete", "qxdelete", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                             NULL, wc.hInstance, NULL);
    if (w == NULL) return;
    ShowWindow(w, SW_SHOWNOACTIVATE);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        Sleep(10);
    }
    DestroyWindow(w);
}

int main(int argc, char** argv) {
    char outPath[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("RECORDER_OUT", outPath, sizeof outPath);
    if (n == 0 || n >= sizeof outPath) {
        n = GetModuleFileNameA(NULL, outPath, sizeof outPath);
        char* slash = strrchr(outPath, '\\');
        if (slash && (size_t)(slash + 1 - outPath) + sizeof "RECORDER.TXT" <= sizeof outPath)
            strcpy(slash + 1, "RECORDER.TXT");
    }
    g_out = CreateFileA(outPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (g_out == INVALID_HANDLE_VALUE) return 3;

    char text[32];
    Put("begin", NULL);
    Put("cmdline=", GetCommandLineA());
    sprintf(text, "%d", argc);
    Put("argc=", text);
    for (int i = 0; i < argc; ++i) Put("argv=", argv[i]);
    char cwd[MAX_PATH];
    if (GetCurrentDirectoryA(sizeof cwd, cwd) == 0) cwd[0] = '\0';
    Put("cwd=", cwd);
    sprintf(text, "%u", GetACP());
    Put("acp=", text);
    TIME_ZONE_INFORMATION tz;
    GetTimeZoneInformation(&tz);
    sprintf(text, "%ld", tz.Bias);
    Put("tzbias=", text);
    char temp[MAX_PATH];
    SetLastError(0);
    n = GetEnvironmentVariableA("TEMP", temp, sizeof temp);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) Put("temp-unset", NULL);
    else if (n < sizeof temp) Put("temp=", temp);
    char list[MAX_PATH];
    n = GetEnvironmentVariableA("RECORDER_LIST", list, sizeof list);
    if (n > 0 && n < sizeof list) {
        if (list[n - 1] == '\\') list[n - 1] = '\0';
        ListTree(list, "");
    }
    Put("end", NULL);

    char go[MAX_PATH];
    n = GetEnvironmentVariableA("RECORDER_WAIT", go, sizeof go);
    if (n > 0 && n < sizeof go) {
        DWORD start = GetTickCount();
        while (GetFileAttributesA(go) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 60000)
            Sleep(20);
    }
    Sleep(EnvNumber("RECORDER_SLEEP", 0));
    DWORD window = EnvNumber("RECORDER_QXDELETE", 0);
    if (window > 0) ShowQxdelete(window);
    Put("done", NULL);
    CloseHandle(g_out);
    return (int)EnvNumber("RECORDER_EXIT", 0);
}
