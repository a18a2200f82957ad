// SPDX-License-Identifier: Zlib
// The seam for the stub: Win32 files and directories, file times and
// attributes, the time zone and the code page of the process.
#include <windows.h>
#include <string.h>

#include "base/code_page.h"
#include "base/path_helpers.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"

HINSTANCE moduleInstance;

static DWORD g_lastError;

// The work directory as the program writes it, and as the disk spells it.
static char g_written[MAX_PATH];
static char g_onDisk[MAX_PATH];
static int g_spelledLength;
// The directory the program was started in, which the follow-on program
// inherits: it is always set back exactly as the system gave it.
static char g_startDir[MAX_PATH];

// `dir` ("X:\a\b\") with each folder's name as the disk has it, in `out`;
// 0 when a folder cannot be looked up. Each name comes from the folder's own
// directory entry (GetLongPathName keeps the case of names that are not
// short names, under Wine at least).
static int SpellOnDisk(const char* dir, char* out) {
    if (!(((dir[0] | 32) >= 'a' && (dir[0] | 32) <= 'z') && dir[1] == ':' && dir[2] == '\\')) return 0;
    int n = lstrlenA(dir);
    memcpy(out, dir, 3);
    int done = 3;
    while (done < n) {
        // One name up to the next separator; a double-byte character's
        // trail byte is no separator, and a wildcard would find another name.
        const char* name = dir + done;
        const char* p = name;
        while (*p != '\0' && *p != '\\') {
            if (*p == '*' || *p == '?') return 0;
            p = CharNextA(p);
        }
        int length = (int)(p - name);
        if (length == 0) return 0;
        memcpy(out + done, name, (size_t)length);
        out[done + length] = '\0';
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA(out, &found);
        if (h == INVALID_HANDLE_VALUE) return 0;
        FindClose(h);
        if (lstrlenA(found.cFileName) != length) return 0;
        memcpy(out + done, found.cFileName, (size_t)length);
        done += length;
        if (*p == '\\') out[done++] = '\\';
    }
    out[done] = '\0';
    return 1;
}

void PlatformUseOnDiskSpelling(const char* workDir) {
    g_spelledLength = 0;
    DWORD d = GetCurrentDirectoryA(sizeof g_startDir, g_startDir);
    if (d == 0 || d >= sizeof g_startDir) g_startDir[0] = '\0';
    int n = lstrlenA(workDir);
    if (n == 0 || n >= MAX_PATH) return;
    char disk[MAX_PATH];
    if (!SpellOnDisk(workDir, disk) || strcmp(disk, workDir) == 0) return;
    // Only a change of letter case is taken (the work directory is written
    // in capitals): the same folder on a system that ignores case, and a
    // path of the same length.
    // Both texts are n bytes long (SpellOnDisk keeps every name's length).
    char raised[MAX_PATH];
    lstrcpynA(raised, disk, sizeof raised);
    UpperCaseAsciiLetters(&platform.codePage, raised);
    if (strcmp(raised, workDir) != 0) return;
    lstrcpynA(g_written, workDir, sizeof g_written);
    lstrcpynA(g_onDisk, disk, sizeof g_onDisk);
    g_spelledLength = n;
}

// `path` with the work directory's own spelling, in `buf`; or `path` itself.
static const char* OnDisk(const char* path, char* buf) {
    if (g_spelledLength == 0 || strncmp(path, g_written, (size_t)g_spelledLength) != 0) return path;
    int n = lstrlenA(path);
    if (n >= MAX_PATH) return path;
    memcpy(buf, g_onDisk, (size_t)g_spelledLength);
    memcpy(buf + g_spelledLength, path + g_spelledLength, (size_t)(n - g_spelledLength + 1));
    return buf;
}

static PlatformFile* WinOpen(const Platform*, const char* path, int mode) {
    DWORD access, share, disposition;
    switch (mode) {
    case PF_OPEN_READ_DENY_WRITE: access = GENERIC_READ; share = FILE_SHARE_READ; disposition = OPEN_EXISTING; break;
    case PF_OPEN_READ_WRITE: access = GENERIC_READ | GENERIC_WRITE; share = FILE_SHARE_READ | FILE_SHARE_WRITE; disposition = OPEN_EXISTING; break;
    case PF_OPEN_READ: access = GENERIC_READ; share = FILE_SHARE_READ | FILE_SHARE_WRITE; disposition = OPEN_EXISTING; break;
    case PF_CREATE_WRITE_DENY_WRITE: access = GENERIC_WRITE; share = FILE_SHARE_READ; disposition = CREATE_ALWAYS; break;
    case PF_CREATE_READ_WRITE: access = GENERIC_READ | GENERIC_WRITE; share = FILE_SHARE_READ | FILE_SHARE_WRITE; disposition = CREATE_ALWAYS; break;
    case PF_CREATE_WRITE: access = GENERIC_WRITE; share = FILE_SHARE_READ | FILE_SHARE_WRITE; disposition = CREATE_ALWAYS; break;
    case PF_CREATE_READ: access = GENERIC_READ; share = FILE_SHARE_READ | FILE_SHARE_WRITE; disposition = CREATE_ALWAYS; break;
    case PF_OPEN_WRITE_EXISTING: access = GENERIC_WRITE; share = FILE_SHARE_READ; disposition = OPEN_EXISTING; break;
    case PF_OPEN_APPEND: access = FILE_APPEND_DATA; share = FILE_SHARE_READ | FILE_SHARE_WRITE; disposition = OPEN_ALWAYS; break;
    default: g_lastError = ERROR_INVALID_PARAMETER; return NULL;
    }
    char spelled[MAX_PATH];
    HANDLE h = CreateFileA(OnDisk(path, spelled), access, share, NULL, disposition,
                           mode == PF_OPEN_WRITE_EXISTING ? 0 : FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        g_lastError = GetLastError();
        return NULL;
    }
    return (PlatformFile*)h;
}

static int32_t WinRead(const Platform*, PlatformFile* f, void* buf, uint32_t n) {
    DWORD got = 0;
    if (!ReadFile((HANDLE)f, buf, n, &got, NULL)) {
        g_lastError = GetLastError();
        return -1;
    }
    return (int32_t)got;
}

static int32_t WinWrite(const Platform*, PlatformFile* f, const void* buf, uint32_t n) {
    DWORD put = 0;
    if (!WriteFile((HANDLE)f, buf, n, &put, NULL)) {
        g_lastError = GetLastError();
        return put ? (int32_t)put : -1;
    }
    return (int32_t)put;
}

static int WinSeek(const Platform*, PlatformFile* f, int64_t offset, int whence) {
    LONG high = (LONG)(offset >> 32);
    DWORD method = whence == PF_SEEK_SET ? FILE_BEGIN : whence == PF_SEEK_CUR ? FILE_CURRENT : FILE_END;
    DWORD low = SetFilePointer((HANDLE)f, (LONG)(offset & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        g_lastError = GetLastError();
        return 0;
    }
    return 1;
}

static int64_t WinLength(const Platform*, PlatformFile* f) {
    DWORD high = 0;
    DWORD low = GetFileSize((HANDLE)f, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        g_lastError = GetLastError();
        return -1;
    }
    return ((int64_t)high << 32) | low;
}

static int WinClose(const Platform*, PlatformFile* f) { return CloseHandle((HANDLE)f) != 0; }

static int WinSetFileTime(const Platform*, PlatformFile* f, uint16_t dosDate, uint16_t dosTime, int mode) {
    FILETIME ft, utc;
    if (!DosDateTimeToFileTime(dosDate, dosTime, &ft)) return 0;
    if (mode == PF_TIME_ALL_FROM_LOCAL) {
        if (!LocalFileTimeToFileTime(&ft, &utc)) return 0;
        return SetFileTime((HANDLE)f, &utc, &utc, &utc) != 0;
    }
    return SetFileTime((HANDLE)f, NULL, NULL, &ft) != 0;
}

static int WinSetAttributes(const Platform*, const char* path, uint32_t attributes) {
    char spelled[MAX_PATH];
    return SetFileAttributesA(OnDisk(path, spelled), attributes) != 0;
}

static int Keep(BOOL ok) {
    if (!ok) g_lastError = GetLastError();
    return ok != 0;
}

static int WinCreateDirectory(const Platform*, const char* path) {
    char spelled[MAX_PATH];
    return Keep(CreateDirectoryA(OnDisk(path, spelled), NULL));
}
static int WinRemoveDirectory(const Platform*, const char* path) {
    char spelled[MAX_PATH];
    return Keep(RemoveDirectoryA(OnDisk(path, spelled)));
}
static int WinDeleteFile(const Platform*, const char* path) {
    char spelled[MAX_PATH];
    return Keep(DeleteFileA(OnDisk(path, spelled)));
}
static uint32_t WinGetCurrentDirectory(const Platform*, char* buf, uint32_t size) {
    DWORD n = GetCurrentDirectoryA(size, buf);
    if (n == 0 || n >= size) {
        g_lastError = GetLastError();
        if (size) buf[0] = '\0';
        return 0;
    }
    return n;
}
// Inside the work directory the member files are named relative to the
// current directory, so it is entered in the disk's spelling too; the
// directory the program started in is set back as it was.
static int WinSetCurrentDirectory(const Platform*, const char* path) {
    char spelled[MAX_PATH];
    return Keep(SetCurrentDirectoryA(strcmp(path, g_startDir) == 0 ? path : OnDisk(path, spelled)));
}
static uint32_t WinLastError(const Platform*) { return g_lastError; }

static int32_t WinTimeZoneBias(const Platform*) {
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return 0;
    return tz.Bias;
}

static int WinIsLeadByte(unsigned char b) { return IsDBCSLeadByte(b) != 0; }
static const char* WinCharNext(const char* p) { return CharNextA(p); }
static const char* WinCharPrev(const char* start, const char* p) { return CharPrevA(start, p); }

static uint32_t WinProgramPath(const Platform*, char* buf, uint32_t size) {
    DWORD n = GetModuleFileNameA(moduleInstance, buf, size);
    if (n == 0 || n >= size) {
        if (size) buf[0] = '\0';
        return 0;
    }
    return n;
}

static int WinGetEnvironment(const Platform*, const char* name, char* buf, uint32_t size) {
    // An empty variable gives 0 as well, with no error.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableA(name, buf, size);
    if (n >= size) return 0;
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return 0;
    buf[n] = '\0';
    return 1;
}

static uint32_t WinGetWindowsDirectory(const Platform*, char* buf, uint32_t size) {
    UINT n = GetWindowsDirectoryA(buf, size);
    return (n == 0 || n >= size) ? 0 : n;
}

static int WinIsRemovableDrive(const Platform*, const char* root) { return GetDriveTypeA(root) == DRIVE_REMOVABLE; }

static int WinGetDiskFreeSpace(const Platform*, const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                               uint32_t* freeClusters) {
    DWORD spc, bps, free, total;
    if (!GetDiskFreeSpaceA(root, &spc, &bps, &free, &total)) return 0;
    *sectorsPerCluster = spc;
    *bytesPerSector = bps;
    *freeClusters = free;
    return 1;
}

static const Platform kWin32Platform = {
    {WinIsLeadByte, WinCharNext, WinCharPrev},
    WinOpen, WinRead, WinWrite, WinSeek, WinLength, WinClose,
    WinSetFileTime, WinSetAttributes,
    WinCreateDirectory, WinRemoveDirectory, WinDeleteFile,
    WinGetCurrentDirectory, WinSetCurrentDirectory,
    WinLastError, WinTimeZoneBias,
    WinProgramPath, WinGetEnvironment, WinGetWindowsDirectory, WinIsRemovableDrive, WinGetDiskFreeSpace,
    NULL,
};

Platform platform = kWin32Platform;

void platformReset(void) { platform = kWin32Platform; }

