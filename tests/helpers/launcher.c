// SPDX-License-Identifier: Zlib
/* launcher.exe: starts one program inside Wine with an exact command line and
 * an environment set up here, waits for it and reports its exit code.
 *
 * Wine replaces TEMP and TMP given on the Linux side by its own values, so the
 * end-to-end tests set them here (SetEnvironmentVariableA) and the child
 * inherits them through CreateProcessA.
 *
 *   launcher.exe [options] -- "COMMAND LINE"
 *   launcher.exe [options] --job FILE
 *
 * options (applied in the order given):
 *   --env NAME=VALUE   set a variable (VALUE may be empty: the variable stays, empty)
 *   --unset NAME       remove a variable
 *   --cwd DIR          the child's current directory
 *   --exit-file FILE   write "exit N" (or "error N" when the start failed,
 *                      "timeout" when --timeout ran out) to FILE
 *   --pid-file FILE    write the child's process id to FILE as soon as it runs
 *   --timeout MS       end the child with TerminateProcess after MS milliseconds
 *
 * A job file holds the same options, one per line and byte for byte (lines end
 * with LF only): "env NAME=VALUE", "unset NAME", "cwd DIR", "exit-file FILE",
 * "pid-file FILE", "timeout MS" and "cmd COMMAND LINE". It lets the tests pass
 * bytes of any code page, which a Unix command line would re-encode.
 *
 * The launcher's own exit code is the child's, 255 when it could not start,
 * 258 on a timeout. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char g_cwd[MAX_PATH];
static char g_exitFile[MAX_PATH];
static char g_pidFile[MAX_PATH];
static DWORD g_timeout = INFINITE;
static char* g_cmd;

static void WriteSmallFile(const char* path, const char* text) {
    if (path[0] == '\0') return;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "launcher: cannot write %s (error %lu)\n", path, GetLastError());
        return;
    }
    DWORD put;
    WriteFile(h, text, (DWORD)strlen(text), &put, NULL);
    CloseHandle(h);
}

static int CopyOption(char* dst, size_t size, const char* value) {
    if (strlen(value) >= size) {
        fprintf(stderr, "launcher: value too long: %s\n", value);
        return 0;
    }
    strcpy(dst, value);
    return 1;
}

/* One option by name; 0 on a bad one. */
static int ApplyOption(const char* name, char* value) {
    if (strcmp(name, "env") == 0) {
        char* eq = strchr(value, '=');
        if (eq == NULL || eq == value) return 0;
        *eq = '\0';
        int ok = SetEnvironmentVariableA(value, eq + 1);
        *eq = '=';
        return ok;
    }
    if (strcmp(name, "unset") == 0) {
        SetEnvironmentVariableA(value, NULL);
        return 1;
    }
    if (strcmp(name, "cwd") == 0) return CopyOption(g_cwd, sizeof g_cwd, value);
    if (strcmp(name, "exit-file") == 0) return CopyOption(g_exitFile, sizeof g_exitFile, value);
    if (strcmp(name, "pid-file") == 0) return CopyOption(g_pidFile, sizeof g_pidFile, value);
    if (strcmp(name, "timeout") == 0) {
        g_timeout = (DWORD)strtoul(value, NULL, 10);
        return 1;
    }
    if (strcmp(name, "cmd") == 0) {
        g_cmd = value;
        return 1;
    }
    return 0;
}

static int ReadJob(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "launcher: cannot open job %s\n", path);
        return 0;
    }
    DWORD size = GetFileSize(h, NULL), got = 0;
    char* text = (char*)malloc(size + 1);
    if (text == NULL || !ReadFile(h, text, size, &got, NULL) || got != size) {
        CloseHandle(h);
        return 0;
    }
    CloseHandle(h);
    text[size] = '\0';
    char* line = text;
    while (*line) {
        char* end = strchr(line, '\n');
        if (end) *end = '\0';
        if (*line) {
            char* space = strchr(line, ' ');
            char* value = space ? space + 1 : line + strlen(line);
            if (space) *space = '\0';
            if (!ApplyOption(line, value)) {
                fprintf(stderr, "launcher: bad job line: %s\n", line);
                return 0;
            }
        }
        if (!end) break;
        line = end + 1;
    }
    return 1; /* the text stays allocated: g_cmd and friends point into it */
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--") == 0 && i + 1 < argc) {
            g_cmd = argv[i + 1];
            break;
        }
        if (strcmp(a, "--job") == 0 && i + 1 < argc) {
            if (!ReadJob(argv[++i])) return 2;
            continue;
        }
        if (strncmp(a, "--", 2) == 0 && i + 1 < argc && ApplyOption(a + 2, argv[i + 1])) {
            ++i;
            continue;
        }
        fprintf(stderr, "launcher: bad argument %s\n", a);
        return 2;
    }
    if (g_cmd == NULL) {
        fprintf(stderr, "usage: launcher.exe [--env N=V] [--unset N] [--cwd D] [--exit-file F] "
                        "[--pid-file F] [--timeout MS] (-- \"CMDLINE\" | --job FILE)\n");
        return 2;
    }

    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    char text[64];
    if (!CreateProcessA(NULL, g_cmd, NULL, NULL, FALSE, 0, NULL, g_cwd[0] ? g_cwd : NULL, &si,
                        &pi)) {
        DWORD e = GetLastError();
        sprintf(text, "error %lu\n", e);
        WriteSmallFile(g_exitFile, text);
        fprintf(stderr, "launcher: CreateProcessA failed, error %lu\n", e);
        return 255;
    }
    sprintf(text, "%lu\n", pi.dwProcessId);
    WriteSmallFile(g_pidFile, text);

    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, g_timeout) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 258);
        WaitForSingleObject(pi.hProcess, 5000);
        WriteSmallFile(g_exitFile, "timeout\n");
        return 258;
    }
    GetExitCodeProcess(pi.hProcess, &code);
    sprintf(text, "exit %lu\n", code);
    WriteSmallFile(g_exitFile, text);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}
