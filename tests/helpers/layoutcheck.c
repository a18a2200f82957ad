// SPDX-License-Identifier: Zlib
/* layoutcheck.exe: whether every text of a program's dialogs 101 and 102
 * fits its control, in every language the program carries, measured with
 * the dialog's own font as the dialog manager makes it at a given DPI.
 *
 *   layoutcheck.exe PROGRAM DPI OUTFILE
 *
 * For each language of each dialog it lays the template out as the dialog
 * manager does: the template's font at MulDiv(points, DPI, 72) pixels, the
 * dialog base units from that font, control
 * rectangles from dialog units. It then measures with DrawTextW what the
 * controls draw: a static text with its word breaks (DT_WORDBREAK |
 * DT_EXPANDTABS, as SS_LEFT paints), a button's label on one line, and the
 * caption in the caption font scaled to DPI, against the width of the title
 * bar. Writes UTF-8 lines, one per text, to OUTFILE (and stdout):
 *
 *   LANG DIALOG ID needW needH haveW haveH realW realH fits|CLIPPED TEXT
 *
 * ID is the control id, or "caption". LANG is the language id in hex. When
 * the screen has that DPI the dialog is also made for real (hidden), and
 * realW realH are its control's client size (for the caption, the dialog's
 * client width); otherwise they are -1.
 * Exit code 0 when every text fits, 3 when one does not, 1 when PROGRAM
 * cannot be read. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* out;
static int clipped;

typedef struct {
    WORD lang;
    int dialog;
} Found;
static Found found[512];
static int foundCount;

static BOOL CALLBACK OnLanguage(HMODULE m, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR param) {
    (void)m, (void)type;
    if (foundCount < (int)(sizeof found / sizeof found[0])) {
        found[foundCount].lang = lang;
        found[foundCount].dialog = (int)(ULONG_PTR)name;
        ++foundCount;
    }
    return TRUE;
}

/* The dialog base units of the font in `dc`, as the dialog manager takes
 * them: the average width of the 52 Latin letters, rounded, and the
 * font's height. */
static LONG CharDimensions(HDC dc, LONG* height) {
    static const WCHAR letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    TEXTMETRICW tm;
    SIZE sz;
    if (!GetTextMetricsW(dc, &tm) || !GetTextExtentPoint32W(dc, letters, 52, &sz)) return 0;
    *height = tm.tmHeight;
    return (sz.cx / 26 + 1) / 2;
}

/* A name or ordinal of a template; the pointer moves past it. */
static const WORD* SkipNameOrOrdinal(const WORD* p, const WCHAR** text) {
    *text = NULL;
    if (*p == 0xFFFF) return p + 2;
    if (*p == 0) return p + 1;
    *text = (const WCHAR*)p;
    return p + wcslen((const WCHAR*)p) + 1;
}

static void Report(WORD lang, int dialog, const char* id, SIZE need, SIZE have, SIZE real, const WCHAR* text) {
    char utf8[1024], line[1200];
    BOOL fits = need.cx <= have.cx && need.cy <= have.cy;
    if (!fits) clipped = 1;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL) == 0) utf8[0] = 0;
    snprintf(line, sizeof line, "%04X %d %s %ld %ld %ld %ld %ld %ld %s %s\n", lang, dialog, id, need.cx, need.cy,
             have.cx, have.cy, real.cx, real.cy, fits ? "fits" : "CLIPPED", utf8);
    fputs(line, out);
    fputs(line, stdout);
}

static INT_PTR CALLBACK QuietDialogProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    (void)w, (void)msg, (void)wp, (void)lp;
    return FALSE;
}

/* The dialog made for real by the dialog manager from the template, hidden,
 * when the screen has the DPI asked for: its controls' sizes are then the
 * measure of the layout above. */
static HWND RealDialog(const BYTE* t, DWORD size) {
    static BOOL registered;
    if (!registered) {
        WNDCLASSW wc;
        memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = DefDlgProcW;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hInstance = GetModuleHandleW(NULL);
        wc.lpszClassName = L"Progress";
        RegisterClassW(&wc);
        registered = TRUE;
    }
    BYTE* copy = (BYTE*)malloc(size);
    memcpy(copy, t, size);
    *(DWORD*)copy &= ~(DWORD)WS_VISIBLE;
    HWND w = CreateDialogIndirectParamW(GetModuleHandleW(NULL), (LPCDLGTEMPLATEW)copy, NULL, QuietDialogProc, 0);
    free(copy);
    return w;
}

static void CheckDialog(HMODULE m, int dialog, WORD lang, int dpi, HDC dc) {
    HRSRC r = FindResourceExW(m, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(dialog), lang);
    const BYTE* t = r ? (const BYTE*)LockResource(LoadResource(m, r)) : NULL;
    if (t == NULL) return;
    /* A template filed under several languages (a language's other
       countries) is one copy of the bytes: measured once. */
    static const BYTE* measured[512];
    static int measuredCount;
    for (int i = 0; i < measuredCount; ++i)
        if (measured[i] == t) return;
    if (measuredCount < (int)(sizeof measured / sizeof measured[0])) measured[measuredCount++] = t;
    HDC screen = GetDC(NULL);
    int screenDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    HWND real = screenDpi == dpi ? RealDialog(t, SizeofResource(m, r)) : NULL;
    DWORD style = *(const DWORD*)t;
    WORD count = *(const WORD*)(t + 8);
    short cx = *(const short*)(t + 14);
    const WORD* p = (const WORD*)(t + 18);
    const WCHAR *menu, *cls, *title, *face = L"MS Sans Serif";
    WORD points = 8;
    p = SkipNameOrOrdinal(p, &menu);
    p = SkipNameOrOrdinal(p, &cls);
    title = (const WCHAR*)p;
    p += wcslen(title) + 1;
    if (style & DS_SETFONT) {
        points = *p++;
        face = (const WCHAR*)p;
        p += wcslen(face) + 1;
    }
    /* The dialog manager's font and base units. */
    HFONT font = CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0,
                             0, PROOF_QUALITY, FF_DONTCARE, face);
    HGDIOBJ old = SelectObject(dc, font);
    LONG baseY = 0;
    LONG baseX = CharDimensions(dc, &baseY);
    for (WORD i = 0; i < count; ++i) {
        p = (const WORD*)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3);
        DWORD cstyle = *(const DWORD*)p;
        const short* geo = (const short*)(p + 4);
        WORD id = p[8];
        WORD clsAtom = 0;
        const WCHAR *ccls, *ctext;
        p += 9;
        if (*p == 0xFFFF) clsAtom = p[1];
        p = SkipNameOrOrdinal(p, &ccls);
        p = SkipNameOrOrdinal(p, &ctext);
        WORD extra = *p++;
        p = (const WORD*)((const BYTE*)p + extra);
        if (ctext == NULL || ctext[0] == 0) continue;
        /* Resource compilers write the class as an atom or as its name. */
        if (ccls != NULL && lstrcmpiW(ccls, L"STATIC") == 0) clsAtom = 0x0082;
        if (ccls != NULL && lstrcmpiW(ccls, L"BUTTON") == 0) clsAtom = 0x0080;
        SIZE have = {MulDiv(geo[2], baseX, 4), MulDiv(geo[3], baseY, 8)};
        RECT rc = {0, 0, have.cx, 0};
        char idText[16];
        snprintf(idText, sizeof idText, "%u", id);
        if (clsAtom == 0x0082 && (cstyle & SS_TYPEMASK) == SS_LEFT) {
            DrawTextW(dc, ctext, -1, &rc, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
        } else if (clsAtom == 0x0080 && (cstyle & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
            DrawTextW(dc, ctext, -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_CENTER);
            rc.right += 2 * GetSystemMetrics(SM_CXEDGE) + 4; /* the button's edge and focus margin */
        } else {
            continue;
        }
        SIZE need = {rc.right - rc.left, rc.bottom - rc.top}, realSize = {-1, -1};
        RECT client;
        if (real != NULL && GetClientRect(GetDlgItem(real, id), &client)) {
            realSize.cx = client.right;
            realSize.cy = client.bottom;
        }
        Report(lang, dialog, idText, need, have, realSize, ctext);
    }
    SelectObject(dc, old);
    DeleteObject(font);

    /* The caption in the caption font at this DPI, against the title bar
     * between the frames (the dialogs have no system menu and no buttons in
     * their caption), less a margin at each end. */
    NONCLIENTMETRICSW ncm;
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    ncm.lfCaptionFont.lfHeight = MulDiv(ncm.lfCaptionFont.lfHeight, dpi, screenDpi);
    HFONT caption = CreateFontIndirectW(&ncm.lfCaptionFont);
    old = SelectObject(dc, caption);
    RECT rc = {0, 0, 0, 0};
    DrawTextW(dc, title, -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SIZE need = {rc.right, rc.bottom};
    SIZE have = {MulDiv(cx, baseX, 4) - 2 * MulDiv(2, dpi, 96), MulDiv(ncm.iCaptionHeight, dpi, screenDpi)};
    SIZE realSize = {-1, -1};
    RECT client;
    if (real != NULL && GetClientRect(real, &client)) realSize.cx = client.right;  /* the title bar's width */
    Report(lang, dialog, "caption", need, have, realSize, title);
    if (real != NULL) DestroyWindow(real);
    SelectObject(dc, old);
    DeleteObject(caption);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: layoutcheck PROGRAM DPI OUTFILE\n");
        return 1;
    }
    HMODULE m = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (m == NULL) {
        fprintf(stderr, "layoutcheck: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    out = fopen(argv[3], "w");
    if (out == NULL) return 1;
    int dpi = atoi(argv[2]);
    EnumResourceLanguagesW(m, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(101), OnLanguage, 0);
    EnumResourceLanguagesW(m, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(102), OnLanguage, 0);
    HDC dc = CreateCompatibleDC(NULL);
    for (int i = 0; i < foundCount; ++i) CheckDialog(m, found[i].dialog, found[i].lang, dpi, dc);
    DeleteDC(dc);
    fclose(out);
    return clipped ? 3 : 0;
}
