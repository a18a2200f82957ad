// SPDX-License-Identifier: Zlib
/* uidriver.exe: drives the windows of another process for the end-to-end
 * tests. Windows are found by process id, so tests running side by side on
 * one desktop never touch each other's windows.
 *
 *   wait PID [--class C] [--title T] [--timeout MS] [--hidden]
 *        wait for a top-level window of process PID (visible unless
 *        --hidden); print: hwnd=0x.. class=.. title=.. rect=l,t,r,b visible=0|1
 *   windows PID           every top-level window of PID, one line each
 *   controls HWND         every child: id=.. class=.. text=.. rect=.. visible=..
 *   press HWND ID         post WM_COMMAND(ID, BN_CLICKED) to HWND
 *   type HWND ID TEXT     post WM_CHAR for each byte of TEXT to control ID
 *   key HWND ID VK        post WM_KEYDOWN and WM_KEYUP of virtual key VK to
 *                         control ID, as a key press reaches a dialog's loop
 *   move HWND X Y         move the window to screen position X, Y (size kept)
 *   settext HWND ID TEXT  WM_SETTEXT to control ID
 *   gettext HWND ID       print the text of control ID (0: of HWND itself)
 *   capture FILE HWND [ID]    24-bit BMP of the window's (or control's) screen rect
 *   capture-rect FILE X Y W H 24-bit BMP of a screen rectangle
 *   queryend HWND [MS]    SendMessageTimeout WM_QUERYENDSESSION; print result=N
 *   endsession HWND WPARAM [MS]  SendMessageTimeout WM_ENDSESSION; print result=N
 *   gone HWND [MS]        wait until the window no longer exists
 *   syscolors             print btnface=0x.. btnshadow=.. btnhighlight=.. btntext=..
 *
 * Fields are separated by tabs; tab, CR and LF inside texts print as \t \r \n.
 * Texts are printed in UTF-8. Exit code 0 on success, 1 when a window or
 * control was not found or a wait ran out, 2 on a usage error. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

WINUSERAPI INT WINAPI InternalGetWindowText(HWND, LPWSTR, INT);

static void PrintEscaped(const char* s) {
    for (; *s; ++s) {
        if (*s == '\t') fputs("\\t", stdout);
        else if (*s == '\r') fputs("\\r", stdout);
        else if (*s == '\n') fputs("\\n", stdout);
        else fputc(*s, stdout);
    }
}

/* A window's text without risking a hung target: InternalGetWindowText reads
 * it from the server; an owner-kept text (an edit's) needs WM_GETTEXT. */
static void WindowTextUtf8(HWND w, char* out, int size) {
    WCHAR wide[1024];
    int n = InternalGetWindowText(w, wide, 1024);
    if (n <= 0) {
        DWORD_PTR got = 0;
        if (SendMessageTimeoutW(w, WM_GETTEXT, 1024, (LPARAM)wide, SMTO_ABORTIFHUNG, 1000, &got))
            n = (int)got;
        else
            n = 0;
    }
    wide[n < 1024 ? n : 1023] = 0;
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, NULL, NULL) == 0) out[0] = '\0';
}

static void PrintTopWindow(HWND w) {
    char cls[256], title[4096];
    RECT r;
    if (!GetClassNameA(w, cls, sizeof cls)) cls[0] = '\0';
    WindowTextUtf8(w, title, sizeof title);
    GetWindowRect(w, &r);
    printf("hwnd=0x%08lx\tclass=", (unsigned long)(ULONG_PTR)w);
    PrintEscaped(cls);
    fputs("\ttitle=", stdout);
    PrintEscaped(title);
    printf("\trect=%ld,%ld,%ld,%ld\tvisible=%d\n", r.left, r.top, r.right, r.bottom,
           IsWindowVisible(w) ? 1 : 0);
}

typedef struct Query {
    DWORD pid;
    const char* cls;
    const char* title;
    int hidden;
    int listAll;
    HWND found;
} Query;

static int TitleMatches(HWND w, const char* want) {
    char title[4096];
    WindowTextUtf8(w, title, sizeof title);
    return strcmp(title, want) == 0;
}

static BOOL CALLBACK OnTopWindow(HWND w, LPARAM lp) {
    Query* q = (Query*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != q->pid) return TRUE;
    if (q->listAll) {
        PrintTopWindow(w);
        return TRUE;
    }
    if (!q->hidden && !IsWindowVisible(w)) return TRUE;
    char cls[256];
    if (q->cls && (!GetClassNameA(w, cls, sizeof cls) || strcmp(cls, q->cls) != 0)) return TRUE;
    if (q->title && !TitleMatches(w, q->title)) return TRUE;
    q->found = w;
    return FALSE;
}

static BOOL CALLBACK OnChild(HWND w, LPARAM lp) {
    (void)lp;
    char cls[256], text[4096];
    RECT r;
    if (!GetClassNameA(w, cls, sizeof cls)) cls[0] = '\0';
    WindowTextUtf8(w, text, sizeof text);
    GetWindowRect(w, &r);
    printf("id=%d\tclass=", GetDlgCtrlID(w));
    PrintEscaped(cls);
    fputs("\ttext=", stdout);
    PrintEscaped(text);
    printf("\trect=%ld,%ld,%ld,%ld\tvisible=%d\n", r.left, r.top, r.right, r.bottom,
           IsWindowVisible(w) ? 1 : 0);
    return TRUE;
}

static HWND ParseHwnd(const char* s) { return (HWND)(ULONG_PTR)strtoul(s, NULL, 0); }

static HWND Control(HWND w, const char* id) {
    int n = atoi(id);
    return n == 0 ? w : GetDlgItem(w, n);
}

static int WriteBmp(const char* path, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return 1;
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height; /* bottom-up, as a BMP file stores it */
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = NULL;
    HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (dib == NULL) return 1;
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, width, height, screen, x, y, SRCCOPY);
    GdiFlush();
    DWORD stride = ((DWORD)width * 3 + 3) & ~3u;
    DWORD imageSize = stride * (DWORD)height;
    BITMAPFILEHEADER fh;
    memset(&fh, 0, sizeof fh);
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + imageSize;
    bi.bmiHeader.biSizeImage = imageSize;
    int rc = 1;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD put;
        WriteFile(h, &fh, sizeof fh, &put, NULL);
        WriteFile(h, &bi.bmiHeader, sizeof bi.bmiHeader, &put, NULL);
        WriteFile(h, bits, imageSize, &put, NULL);
        CloseHandle(h);
        rc = 0;
    }
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    if (rc == 0) printf("rect=%d,%d,%d,%d\n", x, y, x + width, y + height);
    return rc;
}

static int Usage(void) {
    fputs("usage: uidriver.exe wait|windows|controls|press|type|settext|gettext|capture|"
          "capture-rect|key|move|queryend|endsession|gone|syscolors ...\n",
          stderr);
    return 2;
}

static int CmdWait(int argc, char** argv) {
    Query q;
    memset(&q, 0, sizeof q);
    q.pid = (DWORD)strtoul(argv[2], NULL, 0);
    DWORD timeout = 10000;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--hidden") == 0) q.hidden = 1;
        else if (i + 1 >= argc) return Usage();
        else if (strcmp(argv[i], "--class") == 0) q.cls = argv[++i];
        else if (strcmp(argv[i], "--title") == 0) q.title = argv[++i];
        else if (strcmp(argv[i], "--timeout") == 0) timeout = (DWORD)strtoul(argv[++i], NULL, 10);
        else return Usage();
    }
    DWORD start = GetTickCount();
    for (;;) {
        q.found = NULL;
        EnumWindows(OnTopWindow, (LPARAM)&q);
        if (q.found) {
            PrintTopWindow(q.found);
            return 0;
        }
        if (GetTickCount() - start >= timeout) return 1;
        Sleep(20);
    }
}

static int SendTimed(HWND w, UINT msg, WPARAM wp, DWORD ms) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(w, msg, wp, 0, SMTO_NORMAL, ms, &result)) {
        printf("timeout error=%lu\n", GetLastError());
        return 1;
    }
    printf("result=%lu\n", (unsigned long)result);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* cmd = argv[1];
    if (strcmp(cmd, "syscolors") == 0) {
        printf("btnface=0x%06lx\tbtnshadow=0x%06lx\tbtnhighlight=0x%06lx\tbtntext=0x%06lx\t"
               "window=0x%06lx\thighlight=0x%06lx\n",
               GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNSHADOW),
               GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNTEXT),
               GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_HIGHLIGHT));
        return 0;
    }
    if (argc < 3) return Usage();
    if (strcmp(cmd, "wait") == 0) return CmdWait(argc, argv);
    if (strcmp(cmd, "windows") == 0) {
        Query q;
        memset(&q, 0, sizeof q);
        q.pid = (DWORD)strtoul(argv[2], NULL, 0);
        q.listAll = 1;
        EnumWindows(OnTopWindow, (LPARAM)&q);
        return 0;
    }
    if (strcmp(cmd, "capture-rect") == 0) {
        if (argc < 7) return Usage();
        return WriteBmp(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
    }
    if (strcmp(cmd, "capture") == 0) {
        if (argc < 4) return Usage();
        HWND w = ParseHwnd(argv[3]);
        if (argc > 4) w = Control(w, argv[4]);
        RECT r;
        if (w == NULL || !GetWindowRect(w, &r)) return 1;
        return WriteBmp(argv[2], r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

    HWND w = ParseHwnd(argv[2]);
    if (strcmp(cmd, "gone") == 0) {
        DWORD timeout = argc > 3 ? (DWORD)strtoul(argv[3], NULL, 10) : 10000;
        DWORD start = GetTickCount();
        while (IsWindow(w)) {
            if (GetTickCount() - start >= timeout) return 1;
            Sleep(20);
        }
        return 0;
    }
    if (!IsWindow(w)) {
        fprintf(stderr, "uidriver: no window %s\n", argv[2]);
        return 1;
    }
    if (strcmp(cmd, "controls") == 0) {
        EnumChildWindows(w, OnChild, 0);
        return 0;
    }
    if (strcmp(cmd, "move") == 0) {
        if (argc < 5) return Usage();
        return SetWindowPos(w, NULL, atoi(argv[3]), atoi(argv[4]), 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
                   ? 0
                   : 1;
    }
    if (strcmp(cmd, "queryend") == 0)
        return SendTimed(w, WM_QUERYENDSESSION, 0, argc > 3 ? strtoul(argv[3], NULL, 10) : 5000);
    if (strcmp(cmd, "endsession") == 0) {
        if (argc < 4) return Usage();
        return SendTimed(w, WM_ENDSESSION, (WPARAM)strtoul(argv[3], NULL, 0),
                         argc > 4 ? strtoul(argv[4], NULL, 10) : 5000);
    }
    if (argc < 4) return Usage();
    HWND c = Control(w, argv[3]);
    if (c == NULL) {
        fprintf(stderr, "uidriver: no control %s\n", argv[3]);
        return 1;
    }
    if (strcmp(cmd, "press") == 0) {
        int id = atoi(argv[3]);
        return PostMessageA(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)c) ? 0 : 1;
    }
    if (strcmp(cmd, "gettext") == 0) {
        char text[4096];
        WindowTextUtf8(c, text, sizeof text);
        PrintEscaped(text);
        fputc('\n', stdout);
        return 0;
    }
    if (argc < 5) return Usage();
    if (strcmp(cmd, "type") == 0) {
        for (const unsigned char* p = (const unsigned char*)argv[4]; *p; ++p)
            PostMessageA(c, WM_CHAR, *p, 1);
        return 0;
    }
    if (strcmp(cmd, "key") == 0) {
        UINT vk = (UINT)strtoul(argv[4], NULL, 0);
        LPARAM scan = (LPARAM)MapVirtualKeyA(vk, 0) << 16;
        return PostMessageA(c, WM_KEYDOWN, vk, scan | 1) &&
                       PostMessageA(c, WM_KEYUP, vk, scan | 1 | 0xC0000000)
                   ? 0
                   : 1;
    }
    if (strcmp(cmd, "settext") == 0) {
        DWORD_PTR result = 0;
        return SendMessageTimeoutA(c, WM_SETTEXT, 0, (LPARAM)argv[4], SMTO_NORMAL, 5000, &result)
                   ? 0
                   : 1;
    }
    return Usage();
}
