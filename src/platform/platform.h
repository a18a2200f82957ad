// SPDX-License-Identifier: Zlib
// The seam between the portable core and the operating system.
//
// Every OS call that the portable code makes (files, directories, the current
// directory, file times and attributes, the time-zone bias, the program's own
// path, the environment, the Windows directory, drive type and free space)
// goes through the one table `platform`. The stub fills it with Win32 calls
// (platform_win32.cpp), the native build with POSIX calls
// (platform_posix.cpp). Tests replace single entries to record calls or to
// make the N-th call fail; nothing else needs to know. The stub's own hooks
// (the message queue, progress, messages, strings, the follow-on program) are
// not the OS: they are a table of their own, base/stub_hooks.h. Nor are the
// code page's steps (lead bytes, next and previous character) in this
// table: the ground floor's text rules need them, so they live in base
// (`codePage`, base/code_page.h), and each seam hands the system's steps
// down into it.
//
// Paths handed to the seam are the system's own: byte strings in the ANSI
// code page with backslashes as separators. The POSIX implementation turns
// backslashes into slashes and a leading drive ("C:") into nothing before it
// touches the file system.
#ifndef SFX_PLATFORM_H
#define SFX_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An open file; NULL stands for "no file".
typedef struct PlatformFile PlatformFile;

// How a file is opened. The names say access, sharing and disposition, the
// way CreateFileA takes them.
enum PlatformOpenMode {
    // GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING: the program's own file.
    PF_OPEN_READ_DENY_WRITE = 1,
    // GENERIC_READ | GENERIC_WRITE, share read and write, OPEN_EXISTING.
    PF_OPEN_READ_WRITE = 2,
    // GENERIC_READ, share read and write, OPEN_EXISTING.
    PF_OPEN_READ = 3,
    // GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS: the temporary archive.
    PF_CREATE_WRITE_DENY_WRITE = 4,
    // GENERIC_READ | GENERIC_WRITE, share read and write, CREATE_ALWAYS:
    // a member's file.
    PF_CREATE_READ_WRITE = 5,
    // GENERIC_WRITE, share read and write, CREATE_ALWAYS: the probe file.
    PF_CREATE_WRITE = 6,
    // GENERIC_READ, share read and write, CREATE_ALWAYS: the low-level
    // create-and-close of the temporary archive.
    PF_CREATE_READ = 7,
    // GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING: stamping a file.
    PF_OPEN_WRITE_EXISTING = 8,
    // FILE_APPEND_DATA, share read and write, OPEN_ALWAYS: a line of the
    // log, which the follow-on program may be writing too.
    PF_OPEN_APPEND = 9
};

enum PlatformSeek { PF_SEEK_SET = 0, PF_SEEK_CUR = 1, PF_SEEK_END = 2 };

// How setFileTime interprets its MS-DOS date and time.
enum PlatformTimeMode {
    // The DOS value is UTC already; set the last-write time only.
    PF_TIME_LAST_WRITE_UTC = 1,
    // The DOS value is local time: convert it to UTC with the bias in force
    // now and set it as creation, last-access and last-write time.
    PF_TIME_ALL_FROM_LOCAL = 2
};

typedef struct Platform {
    // Files. open returns NULL on failure and leaves the Win32 error code
    // for lastError. read and write return the byte count moved (which may
    // be short) or -1; seek returns 1 or 0; length returns -1 when unknown.
    PlatformFile* (*openFile)(const char* path, int mode);
    int32_t (*readFile)(PlatformFile* f, void* buf, uint32_t n);
    int32_t (*writeFile)(PlatformFile* f, const void* buf, uint32_t n);
    int (*seekFile)(PlatformFile* f, int64_t offset, int whence);
    int64_t (*fileLength)(PlatformFile* f);
    // Closing flushes nothing of its own (the callers buffer); 1 or 0.
    int (*closeFile)(PlatformFile* f);

    // Set the MS-DOS date and time on an open file (PlatformTimeMode); 1 or 0.
    int (*setFileTime)(PlatformFile* f, uint16_t dosDate, uint16_t dosTime, int mode);
    // SetFileAttributesA; 1 or 0.
    int (*setFileAttributes)(const char* path, uint32_t attributes);

    // Directories and names; each returns 1 or 0 and leaves lastError.
    int (*createDirectory)(const char* path);
    int (*removeDirectory)(const char* path);
    int (*deleteFile)(const char* path);
    // GetCurrentDirectoryA: the length written, 0 on failure.
    uint32_t (*getCurrentDirectory)(char* buf, uint32_t size);
    int (*setCurrentDirectory)(const char* path);

    // The Win32 error code of the last failed call above.
    uint32_t (*lastError)(void);

    // The time zone's standard bias in minutes (UTC = local + bias).
    int32_t (*timeZoneBias)(void);

    // The program's own file (GetModuleFileNameA): its length; 0, with buf
    // emptied, when it is unknown or does not fit `size` bytes with its
    // terminator.
    uint32_t (*programPath)(char* buf, uint32_t size);
    // The environment variable `name` (GetEnvironmentVariableA, the name
    // matched without regard to case): 1 with its value in buf, 0 when there
    // is no such variable or its value does not fit. An empty value exists.
    int (*getEnvironment)(const char* name, char* buf, uint32_t size);
    // GetWindowsDirectoryA: the length written; 0 on failure or when it does
    // not fit.
    uint32_t (*getWindowsDirectory)(char* buf, uint32_t size);
    // True when the drive of `root` ("C:\") is removable (GetDriveTypeA).
    int (*isRemovableDrive)(const char* root);
    // GetDiskFreeSpaceA of `root`; 1 or 0.
    int (*getDiskFreeSpace)(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                            uint32_t* freeClusters);
} Platform;

// The table in force. The implementation file of the build fills it with its
// defaults before main/WinMain runs; tests may change single entries and
// restore them with platformReset().
extern Platform platform;
void platformReset(void);

#ifdef __cplusplus
}
#endif

#endif
