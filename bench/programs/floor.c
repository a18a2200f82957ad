// SPDX-License-Identifier: Zlib
/* The floor under the stub's extraction time: the operating-system calls the
 * stub's pipeline has to make for a package, made with nothing between them
 * that a plan cannot say in advance. Per record: the header's reads, the
 * directory levels, the temporary archive created and closed, opened again
 * and filled in 8 KiB blocks from the package; the archive opened, its end
 * record and central directory read through a 4 KiB buffer, opened again,
 * its member inflated into a file in 4 KiB flushes, the file dated and given
 * its attributes; the temporary archive deleted and the file stamped. The
 * message queue is drained, and the bar's text set and painted, at the same
 * points and as often as the stub does, so that stub time / floor time is
 * what the stub's own work costs.
 *
 * What the stub computes (descrambled names, paths, the archive's directory,
 * the member list) comes from a plan made by the benchmark (bench/bench.py):
 *   first line: dataOffset totalBlocks records
 *   one line per record, tab-separated: nameLength dataSize eocdOffset
 *     centralOffset localHeaderSize method compressedSize crc32 modDate
 *     modTime attributes dosDateTime relativeDir fileName (names in the package's
 *     code page; relativeDir is "." when empty, else it ends in a backslash)
 *
 *   floor.exe PLAN PACKAGE WORKDIR\ s|w
 * s: silent (no window shown, a log file made beside the package, as -s
 * does); w: the window shown. Exit code 0 when every member's CRC-32 matched.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#define COPY_BLOCK 8192
#define ARCHIVE_BUFFER 4096
#define MEMBER_BUFFER 4096
#define WM_ARCHIVE_PROGRESS 1124
#define TEMP_NAME "~QX_CMPX.~~~"

/* The progress counters, as the bar needs them. */
static int blocksDone, totalBlocks, recordStart, recordEnd, lastShown;
static HWND window, bar;

static void Drain(void) {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

/* Drain, then set and paint the bar when its percentage changes. */
static void Pump(int ratio) {
    int span = ((recordEnd - recordStart) * 2) / 3;
    int overall = recordStart + (ratio * span) / 100 + ((blocksDone * 100) / totalBlocks - recordStart) / 3;
    Drain();
    if (overall != lastShown) {
        char text[16];
        lastShown = overall;
        wsprintfA(text, "%d", overall);
        SetWindowTextA(bar, text);
        InvalidateRect(bar, NULL, FALSE);
        UpdateWindow(bar);
    }
    if (IsWindowVisible(window)) UpdateWindow(window);
}

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_ARCHIVE_PROGRESS) Pump((int)wp);
    return DefWindowProcA(w, m, wp, lp);
}

static int Read(HANDLE h, void* buf, DWORD n) {
    DWORD got = 0;
    return ReadFile(h, buf, n, &got, NULL) && got == n;
}

/* ---- the temporary archive through one 4 KiB buffer ---------------------- */

typedef struct Archive {
    HANDLE file;
    DWORD size;
    DWORD blockStart, fill, next;
    int reporting;
    DWORD dataOffset, compressed;
    unsigned char buf[ARCHIVE_BUFFER];
} Archive;

static int Ratio(const Archive* a, DWORD position) {
    int done = (int)(position - a->dataOffset), total = (int)a->compressed;
    if (total <= 0) return -1;
    if (total >= 1000000) return done / (total / 100);
    return (int)((unsigned)done * 100u) / total;
}

static DWORD Refill(Archive* a) {
    a->blockStart += a->fill;
    a->fill = 0;
    a->next = 0;
    while (a->fill < ARCHIVE_BUFFER) {
        DWORD got = 0;
        if (!ReadFile(a->file, a->buf + a->fill, ARCHIVE_BUFFER - a->fill, &got, NULL) || got == 0) break;
        a->fill += got;
    }
    if (a->fill == 0) return 0;
    if (a->reporting) SendMessageA(window, WM_ARCHIVE_PROGRESS, (WPARAM)Ratio(a, a->blockStart), Ratio(a, a->blockStart));
    Drain();
    return a->fill;
}

static void Seek(Archive* a, DWORD to) {
    SetFilePointer(a->file, (LONG)to, NULL, FILE_BEGIN);
    a->blockStart = to;
    a->fill = 0;
    a->next = 0;
    Drain();
}

/* Move on n bytes of the buffer, refilling it as the stub's reads do. */
static void Skip(Archive* a, DWORD n) {
    while (n > 0) {
        DWORD part;
        if (a->next == a->fill && Refill(a) == 0) return;
        part = a->fill - a->next;
        if (part > n) part = n;
        a->next += part;
        n -= part;
    }
}

static void Open(Archive* a) {
    a->file = CreateFileA(TEMP_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    a->blockStart = a->fill = a->next = 0;
}

static void Close(Archive* a) {
    Drain();
    CloseHandle(a->file);
}

typedef struct Member {
    DWORD eocd, central, localSize, method, compressed, crc;
    WORD modDate, modTime;
    DWORD attributes;
    const char* name;
} Member;

/* The member's file through its 4 KiB buffer. */
typedef struct Output {
    HANDLE file;
    uLong crc;
    DWORD used;
    unsigned char buf[MEMBER_BUFFER];
} Output;

/* Write what the buffer holds (nothing is written when it is empty), drain. */
static void Flush(Output* o) {
    DWORD put = 0;
    if (o->used > 0) {
        WriteFile(o->file, o->buf, o->used, &put, NULL);
        o->crc = crc32(o->crc, o->buf, put);
    }
    o->used = 0;
    Drain();
}

/* A stored member: through both buffers. */
static DWORD Copy(Archive* a, Output* o, DWORD n) {
    DWORD copied = 0;
    while (copied < n) {
        DWORD part = n - copied, got = 0;
        if (part > MEMBER_BUFFER - o->used) part = MEMBER_BUFFER - o->used;
        while (got < part) {
            DWORD piece;
            if (a->next == a->fill && Refill(a) == 0) break;
            piece = a->fill - a->next;
            if (piece > part - got) piece = part - got;
            memcpy(o->buf + o->used + got, a->buf + a->next, piece);
            a->next += piece;
            got += piece;
        }
        o->used += got;
        copied += got;
        if (o->used == MEMBER_BUFFER) Flush(o);
        if (got < part) break;
    }
    return copied;
}

/* Inflate's memory from the C library's heap, as the stub gives it (their
   zlib has no default allocator). */
static voidpf InflateAlloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    return malloc((size_t)items * size);
}

static void InflateFree(voidpf opaque, voidpf address) {
    (void)opaque;
    free(address);
}

static DWORD Inflate(Archive* a, Output* o, DWORD size) {
    z_stream z;
    DWORD handed = 0, part;
    int ended = 0, rc;
    memset(&z, 0, sizeof z);
    z.zalloc = InflateAlloc;
    z.zfree = InflateFree;
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    for (;;) {
        if (z.avail_in == 0 && !ended) {
            part = 0;
            if (handed < size && (a->next < a->fill || Refill(a) != 0)) {
                part = a->fill - a->next;
                if (part > size - handed) part = size - handed;
                z.next_in = a->buf + a->next;
                z.avail_in = part;
                a->next += part;
            }
            handed += part;
            ended = handed == size || part == 0;
        }
        z.next_out = o->buf;
        z.avail_out = MEMBER_BUFFER;
        rc = inflate(&z, Z_NO_FLUSH);
        o->used = MEMBER_BUFFER - z.avail_out;
        if (o->used > 0) Flush(o);
        if (rc != Z_OK) break;
        if (z.avail_out == MEMBER_BUFFER && ended && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return handed;
}

/* Returns 1 when the member's bytes have the plan's CRC-32. */
static int Unpack(const Member* m) {
    static Archive a;
    static Output o;
    DWORD handed;
    FILETIME ft;
    TIME_ZONE_INFORMATION tz;

    /* The end record, the central directory, as the reader finds them. */
    Open(&a);
    a.size = GetFileSize(a.file, NULL);
    a.reporting = 0;
    Seek(&a, a.size > ARCHIVE_BUFFER ? a.size - ARCHIVE_BUFFER : 0);
    Refill(&a);
    Seek(&a, m->eocd + 4);
    Skip(&a, 16);
    Seek(&a, m->central);
    Skip(&a, 46 + (DWORD)strlen(m->name) + 4);
    Close(&a);

    /* The member. */
    Open(&a);
    Seek(&a, 0);
    Skip(&a, m->localSize);
    a.dataOffset = m->localSize;
    a.compressed = m->compressed;
    a.reporting = 1;
    o.file = CreateFileA(m->name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    o.crc = crc32(0L, Z_NULL, 0);
    o.used = 0;
    handed = m->method == 0 ? Copy(&a, &o, m->compressed) : Inflate(&a, &o, m->compressed);
    /* Closing flushes what is left (and drains), dates, closes. */
    Flush(&o);
    GetTimeZoneInformation(&tz);
    DosDateTimeToFileTime(m->modDate, m->modTime, &ft);
    SetFileTime(o.file, NULL, NULL, &ft);
    CloseHandle(o.file);
    SetFileAttributesA(m->name, m->attributes & 0x27);
    SendMessageA(window, WM_ARCHIVE_PROGRESS, (WPARAM)Ratio(&a, a.dataOffset + handed), Ratio(&a, a.dataOffset + handed));
    Drain();
    Close(&a);
    return o.crc == m->crc;
}

/* ---- the records ----------------------------------------------------------- */

/* Make each level of `relative` below `work` that the last record did not. */
static void MakeLevels(const char* work, const char* relative, char* lastMade) {
    char path[MAX_PATH];
    size_t base = strlen(work), i;
    if (relative[0] == '\0' || strcmp(relative, lastMade) == 0) return;
    lstrcpynA(path, work, MAX_PATH);
    for (i = 0; relative[i] != '\0' && base + i < MAX_PATH - 1; ++i) {
        path[base + i] = relative[i];
        path[base + i + 1] = '\0';
        if (relative[i] == '\\') {
            path[base + i] = '\0';
            CreateDirectoryA(path, NULL);
            path[base + i] = '\\';
        }
    }
    lstrcpynA(lastMade, relative, MAX_PATH);
}

static int Record(HANDLE self, const char* work, char* line, char* lastMade, unsigned char* copy) {
    Member m;
    DWORD nameLength, dataSize, value, blocks, last, i;
    DWORD dosDateTime;
    char *relative, *name, temp[MAX_PATH], target[MAX_PATH], saved[MAX_PATH], final[MAX_PATH];
    char* field[14];
    int k, ok;
    HANDLE h;
    FILETIME local, utc;

    for (k = 0; k < 14; ++k) field[k] = strtok(k == 0 ? line : NULL, k == 13 ? "\r\n" : "\t");
    if (field[13] == NULL) return 0;
    nameLength = strtoul(field[0], NULL, 10);
    dataSize = strtoul(field[1], NULL, 10);
    m.eocd = strtoul(field[2], NULL, 10);
    m.central = strtoul(field[3], NULL, 10);
    m.localSize = strtoul(field[4], NULL, 10);
    m.method = strtoul(field[5], NULL, 10);
    m.compressed = strtoul(field[6], NULL, 10);
    m.crc = strtoul(field[7], NULL, 10);
    m.modDate = (WORD)strtoul(field[8], NULL, 10);
    m.modTime = (WORD)strtoul(field[9], NULL, 10);
    m.attributes = strtoul(field[10], NULL, 10);
    dosDateTime = strtoul(field[11], NULL, 10);
    relative = strcmp(field[12], ".") == 0 ? "" : field[12];
    name = field[13];
    m.name = name;

    Read(self, &value, 4);
    Read(self, copy, nameLength);
    MakeLevels(work, relative, lastMade);
    wsprintfA(temp, "%s%s%s", work, relative, TEMP_NAME);
    h = CreateFileA(temp, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, NULL);
    CloseHandle(h);
    h = CreateFileA(temp, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    Read(self, &value, 4);
    Read(self, &value, 4);

    blocks = (dataSize + COPY_BLOCK - 1) / COPY_BLOCK;
    last = dataSize % COPY_BLOCK;
    recordStart = blocksDone * 100 / totalBlocks;
    recordEnd = (blocksDone + (int)blocks) * 100 / totalBlocks;
    for (i = 0; i < blocks; ++i) {
        DWORD n = (i == blocks - 1 && last != 0) ? last : COPY_BLOCK, put;
        Read(self, copy, n);
        WriteFile(h, copy, n, &put, NULL);
        ++blocksDone;
        Pump(0);
    }
    CloseHandle(h);

    GetCurrentDirectoryA(MAX_PATH, saved);
    wsprintfA(target, "%s%s", work, relative);
    target[strlen(target) - 1] = '\0';
    SetCurrentDirectoryA(target);
    ok = Unpack(&m);
    SetCurrentDirectoryA(saved);
    DeleteFileA(temp);
    Pump(100);
    wsprintfA(final, "%s%s%s", work, relative, name);
    h = CreateFileA(final, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        DosDateTimeToFileTime((WORD)(dosDateTime & 0xFFFF), (WORD)(dosDateTime >> 16), &local);
        LocalFileTimeToFileTime(&local, &utc);
        SetFileTime(h, &utc, &utc, &utc);
        CloseHandle(h);
    }
    return ok;
}

int main(int argc, char** argv) {
    static unsigned char copy[COPY_BLOCK];
    static char line[4096], lastMade[MAX_PATH], log[MAX_PATH], cwd[MAX_PATH];
    FILE* plan;
    HANDLE self, h;
    DWORD dataOffset, records, i;
    WNDCLASSA wc;
    int shown, failures = 0;
    char* slash;

    if (argc < 5) {
        fprintf(stderr, "usage: floor.exe PLAN PACKAGE WORKDIR\\ s|w\n");
        return 2;
    }
    shown = argv[4][0] == 'w';
    plan = fopen(argv[1], "r");
    if (plan == NULL || fgets(line, sizeof line, plan) == NULL) return 2;
    if (sscanf(line, "%lu %d %lu", &dataOffset, &totalBlocks, &records) != 3 || totalBlocks < 1) return 2;

    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = "FloorProgress";
    RegisterClassA(&wc);
    window = CreateWindowA("FloorProgress", "floor", WS_POPUP | WS_CAPTION, 300, 300, 354, 131, NULL, NULL,
                           wc.hInstance, NULL);
    bar = CreateWindowA("STATIC", "", WS_CHILD | WS_VISIBLE, 10, 40, 330, 20, window, NULL, wc.hInstance, NULL);

    /* Before the records: the silent mode's log, the own file's length for
     * the space rule, the current directory. */
    if (!shown) {
        lstrcpynA(log, argv[2], MAX_PATH);
        slash = strrchr(log, '\\');
        lstrcpyA(slash ? slash + 1 : log, "SETUP.LOG");
        h = CreateFileA(log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
        CloseHandle(h);
    }
    h = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    GetFileSize(h, NULL);
    CloseHandle(h);
    GetCurrentDirectoryA(MAX_PATH, cwd);

    if (shown) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
    }
    self = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    GetFileSize(self, NULL);
    SetFilePointer(self, (LONG)dataOffset, NULL, FILE_BEGIN);
    for (i = 0; i < records && fgets(line, sizeof line, plan) != NULL; ++i)
        if (!Record(self, argv[3], line, lastMade, copy)) ++failures;
    if (shown) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        UpdateWindow(bar);
    }
    CloseHandle(self);
    fclose(plan);
    DestroyWindow(window);
    return failures == 0 && i == records ? 0 : 1;
}
