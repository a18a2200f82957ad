// SPDX-License-Identifier: Zlib
// The seam between the portable core and the operating system.
//
// Every OS call that the portable code makes (files, directories, the current
// directory, file times and attributes, the time-zone bias, the program's own
// path, the environment, the Windows directory, drive type and free space)
// goes through a table of type Platform, and the table comes with the call:
// the readers (the archive reader, the record readers, the extraction loop)
// take it as their first argument and hand it on, and every entry is called
// with the table it was taken from, so that a table can keep state of its
// own behind `user`. The table also carries the steps of the code page its
// paths are written in (base/code_page.h), which the text rules below it
// take as an argument.
//
// The stub has one table, `platform`, filled with Win32 calls
// (platform_win32.cpp); the native build's `platform` holds POSIX calls
// (platform_posix.cpp). Tests replace single entries to record calls or to
// make the N-th call fail, and pass the table on. sfxpack makes a table per
// reader call (a member being unpacked, an archive being checked). The
// stub's own hooks (the message queue, progress, messages, strings, the
// follow-on program) are not the OS: they are a table of their own,
// base/stub_hooks.h.
//
// Paths handed to the seam are the system's own: byte strings in the ANSI
// code page with backslashes as separators. The POSIX implementation turns
// backslashes into slashes and a leading drive ("C:") into nothing before it
// touches the file system.
#ifndef SFX_PLATFORM_H
#define SFX_PLATFORM_H

#include <stdint.h>

#include "base/code_page.h"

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

typedef struct Platform Platform;

struct Platform {
    // How the names of this table's paths step by characters (first, so
    // that the steps are found at the table's own address).
    CodePageSteps codePage;

    // Every entry takes the table it was called through first (`os`).
    // Files. open returns NULL on failure and leaves the Win32 error code
    // for lastError. read and write return the byte count moved (which may
    // be short) or -1; seek returns 1 or 0; length returns -1 when unknown.
    PlatformFile* (*openFile)(const Platform* os, const char* path, int mode);
    int32_t (*readFile)(const Platform* os, PlatformFile* f, void* buf, uint32_t n);
    int32_t (*writeFile)(const Platform* os, PlatformFile* f, const void* buf, uint32_t n);
    int (*seekFile)(const Platform* os, PlatformFile* f, int64_t offset, int whence);
    int64_t (*fileLength)(const Platform* os, PlatformFile* f);
    // Closing flushes nothing of its own (the callers buffer); 1 or 0.
    int (*closeFile)(const Platform* os, PlatformFile* f);

    // Set the MS-DOS date and time on an open file (PlatformTimeMode); 1 or 0.
    int (*setFileTime)(const Platform* os, PlatformFile* f, uint16_t dosDate, uint16_t dosTime, int mode);
    // SetFileAttributesA; 1 or 0.
    int (*setFileAttributes)(const Platform* os, const char* path, uint32_t attributes);

    // Directories and names; each returns 1 or 0 and leaves lastError.
    int (*createDirectory)(const Platform* os, const char* path);
    int (*removeDirectory)(const Platform* os, const char* path);
    int (*deleteFile)(const Platform* os, const char* path);
    // GetCurrentDirectoryA: the length written, 0 on failure.
    uint32_t (*getCurrentDirectory)(const Platform* os, char* buf, uint32_t size);
    int (*setCurrentDirectory)(const Platform* os, const char* path);

    // The Win32 error code of the last failed call above.
    uint32_t (*lastError)(const Platform* os);

    // The time zone's standard bias in minutes (UTC = local + bias).
    int32_t (*timeZoneBias)(const Platform* os);

    // The program's own file (GetModuleFileNameA): its length; 0, with buf
    // emptied, when it is unknown or does not fit `size` bytes with its
    // terminator.
    uint32_t (*programPath)(const Platform* os, char* buf, uint32_t size);
    // The environment variable `name` (GetEnvironmentVariableA, the name
    // matched without regard to case): 1 with its value in buf, 0 when there
    // is no such variable or its value does not fit. An empty value exists.
    int (*getEnvironment)(const Platform* os, const char* name, char* buf, uint32_t size);
    // GetWindowsDirectoryA: the length written; 0 on failure or when it does
    // not fit.
    uint32_t (*getWindowsDirectory)(const Platform* os, char* buf, uint32_t size);
    // True when the drive of `root` ("C:\") is removable (GetDriveTypeA).
    int (*isRemovableDrive)(const Platform* os, const char* root);
    // GetDiskFreeSpaceA of `root`; 1 or 0.
    int (*getDiskFreeSpace)(const Platform* os, const char* root, uint32_t* sectorsPerCluster,
                            uint32_t* bytesPerSector, uint32_t* freeClusters);

    // The implementation's own state; NULL in the system tables.
    void* user;
};

// The system's table: the stub passes it to every reader. The implementation
// file of the build fills it before main/WinMain runs; tests may change
// single entries and restore them with platformReset().
extern Platform platform;
void platformReset(void);

#ifdef __cplusplus
}
#endif

#endif
