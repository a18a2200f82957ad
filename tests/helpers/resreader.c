// SPDX-License-Identifier: Zlib
/* resreader.exe: what Windows itself reads from a program's resources, the
 * way Explorer's Details tab and its icon view do.
 *
 *   resreader.exe PROGRAM OUTFILE
 *
 * Writes UTF-8 lines name=value to OUTFILE (and stdout):
 *   version=none                     no version information
 *   fixed=FILEVERSION PRODUCTVERSION from VS_FIXEDFILEINFO (GetFileVersionInfoW,
 *                                    VerQueryValueW "\")
 *   translation=LLLL CCCC            from \VarFileInfo\Translation
 *   string.NAME=VALUE                for each of the seven names, from
 *                                    \StringFileInfo\LLLLCCCC\NAME (absent
 *                                    ones left out); also through the ANSI
 *                                    calls as stringA.NAME (code page 1252 bytes
 *                                    shown as \xNN when not ASCII)
 *   icons=N                          ExtractIconExW's count of icon groups
 *   extract.SIZE=WxH RRGGBB          the first group's large and small icon
 *                                    (ExtractIconExW): size and centre pixel
 *   load.SIZE=WxH RRGGBB             LoadImageW of icon 103 at 16, 32 and 48
 *                                    pixels from the program loaded as data
 * Exit code 0, 1 when PROGRAM cannot be read. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

static FILE* out;

static void Line(const char* name, const char* value) {
    fprintf(out, "%s=%s\n", name, value);
    printf("%s=%s\n", name, value);
}

static void Utf8(const wchar_t* w, char* buf, int size) {
    if (WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, size, NULL, NULL) == 0) buf[0] = 0;
}

/* The icon's size and the colour of its centre pixel, as 0xRRGGBB. */
static void DescribeIcon(HICON icon, char* buf, int size) {
    ICONINFO ii;
    BITMAP bm;
    if (!icon || !GetIconInfo(icon, &ii)) {
        snprintf(buf, size, "none");
        return;
    }
    HBITMAP color = ii.hbmColor ? ii.hbmColor : ii.hbmMask;
    GetObjectW(color, sizeof bm, &bm);
    int w = bm.bmWidth, h = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    DWORD pixels[256 * 256];
    unsigned rgb = 0xFFFFFFFF;
    HDC dc = GetDC(NULL);
    if (w > 0 && h > 0 && w <= 256 && h <= 256 && GetDIBits(dc, color, 0, h, pixels, &bi, DIB_RGB_COLORS))
        rgb = pixels[(h / 2) * w + w / 2] & 0xFFFFFF;
    ReleaseDC(NULL, dc);
    snprintf(buf, size, "%dx%d %06X", w, h, rgb);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
}

static const char* const kNames[] = {"ProductName",     "ProductVersion", "FileVersion",     "CompanyName",
                                     "FileDescription", "LegalCopyright", "OriginalFilename"};

static void Version(const wchar_t* path, const char* pathA) {
    DWORD handle = 0, size = GetFileVersionInfoSizeW(path, &handle);
    static BYTE data[1 << 16], dataA[1 << 16];
    if (size == 0 || size > sizeof data || !GetFileVersionInfoW(path, 0, size, data)) {
        Line("version", "none");
        return;
    }
    char buf[4096];
    VS_FIXEDFILEINFO* fixed;
    UINT len;
    if (VerQueryValueW(data, L"\\", (void**)&fixed, &len) && len >= sizeof *fixed) {
        snprintf(buf, sizeof buf, "%u.%u.%u.%u %u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                 LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                 HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                 HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        Line("fixed", buf);
    }
    WORD* tr;
    if (!VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&tr, &len) || len < 4) return;
    snprintf(buf, sizeof buf, "%04X %04X", tr[0], tr[1]);
    Line("translation", buf);
    DWORD sizeA = GetFileVersionInfoSizeA(pathA, &handle);
    BOOL haveA = sizeA > 0 && sizeA <= sizeof dataA && GetFileVersionInfoA(pathA, 0, sizeA, dataA);
    for (int i = 0; i < 7; ++i) {
        wchar_t query[128];
        wchar_t* value;
        swprintf(query, 128, L"\\StringFileInfo\\%04X%04X\\%hs", tr[0], tr[1], kNames[i]);
        if (VerQueryValueW(data, query, (void**)&value, &len) && len > 0) {
            char name[64];
            Utf8(value, buf, sizeof buf);
            snprintf(name, sizeof name, "string.%s", kNames[i]);
            Line(name, buf);
        }
        char queryA[128];
        char* valueA;
        snprintf(queryA, sizeof queryA, "\\StringFileInfo\\%04X%04X\\%s", tr[0], tr[1], kNames[i]);
        if (haveA && VerQueryValueA(dataA, queryA, (void**)&valueA, &len) && len > 0) {
            char name[64], shown[4096];
            int k = 0;
            for (const unsigned char* p = (const unsigned char*)valueA; *p && k < (int)sizeof shown - 5; ++p)
                k += *p < 0x80 ? snprintf(shown + k, 2, "%c", *p) : snprintf(shown + k, 5, "\\x%02X", *p);
            shown[k] = 0;
            snprintf(name, sizeof name, "stringA.%s", kNames[i]);
            Line(name, shown);
        }
    }
}

static void Icons(const wchar_t* path) {
    char buf[64];
    UINT groups = ExtractIconExW(path, -1, NULL, NULL, 0);
    snprintf(buf, sizeof buf, "%u", groups);
    Line("icons", buf);
    HICON large = NULL, small = NULL;
    if (groups > 0 && ExtractIconExW(path, 0, &large, &small, 1) > 0) {
        DescribeIcon(large, buf, sizeof buf);
        Line("extract.large", buf);
        DescribeIcon(small, buf, sizeof buf);
        Line("extract.small", buf);
        if (large) DestroyIcon(large);
        if (small) DestroyIcon(small);
    }
    HMODULE m = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return;
    static const int sizes[] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        HICON icon = (HICON)LoadImageW(m, MAKEINTRESOURCEW(103), IMAGE_ICON, sizes[i], sizes[i], 0);
        char name[32];
        DescribeIcon(icon, buf, sizeof buf);
        snprintf(name, sizeof name, "load.%d", sizes[i]);
        Line(name, buf);
        if (icon) DestroyIcon(icon);
    }
    FreeLibrary(m);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    wchar_t path[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH)) return 1;
    out = fopen(argv[2], "wb");
    if (!out) return 1;
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        fclose(out);
        return 1;
    }
    Version(path, argv[1]);
    Icons(path);
    fclose(out);
    return 0;
}
