// SPDX-License-Identifier: Zlib
// The seam for the native build: POSIX files and directories, names in a
// single-byte code page until a test puts other steps in the table.
#include "base/code_page.h"
#include "base/win32_errors.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// PosixOpen allocates this and PosixClose frees it, so a handle is dead after closing, whatever
// the close returned.
struct PlatformFile {
    int fd;
};

// Success does not reset this, so it is meaningful only straight after a call that failed and
// recorded its error.
static uint32_t g_lastError;
// "C:\a\b" becomes "/a/b", while "C:a" becomes the relative "a".
int platformPosixPath(const char* path, char* out, unsigned size) {
    const char* p = path;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    size_t n = strlen(p);
    // The terminator counts too: with a size of 4096 the longest remaining path is 4095 bytes.
    if (n + 1 > size) return 0;
    for (size_t i = 0; i <= n; ++i) out[i] = p[i] == '\\' ? '/' : p[i];
    // Comparing p with path tells a bare drive from an empty path, which stays empty.
    if (out[0] == '\0' && p != path) {  // "C:" alone: the current directory
        // A size of 1 passes the check above when nothing follows the drive, but "." needs two
        // bytes.
        if (size < 2) return 0;
        out[0] = '.';
        out[1] = '\0';
    }
    return 1;
}

// errno to the Win32 error code that the same failure gives on Windows.
static uint32_t Win32ErrorFromErrno(int e) {
    switch (e) {
    // A missing level: Windows reports the path, not the file, as missing.
    case ENOENT: case ENOTDIR: return WIN32_ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case EROFS: return WIN32_ERROR_ACCESS_DENIED;
    case EEXIST: return WIN32_ERROR_ALREADY_EXISTS;
    case ENOSPC: case EDQUOT: return WIN32_ERROR_DISK_FULL;
    case ENOTEMPTY: return WIN32_ERROR_DIR_NOT_EMPTY;
    case EBUSY: case ETXTBSY: return WIN32_ERROR_SHARING_VIOLATION;
    case EMFILE: case ENFILE: return WIN32_ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return WIN32_ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return WIN32_ERROR_INVALID_HANDLE;
    case ENOMEM: return WIN32_ERROR_NOT_ENOUGH_MEMORY;
    default: return WIN32_ERROR_INVALID_FUNCTION;
    }
}

// Call this directly after the failing call, before a close or free can change errno.
static void SetErrno(void) { g_lastError = Win32ErrorFromErrno(errno); }

// The callers' buffers must hold the 4096 bytes named here. The error is recorded on failure, so
// they simply return.
static int ToPosix(const char* path, char* out) {
    if (!platformPosixPath(path, out, 4096)) {
        g_lastError = WIN32_ERROR_FILENAME_EXCED_RANGE;
        return 0;
    }
    return 1;
}

// Only access and disposition reach the flags; the sharing part of a mode has no counterpart here,
// so both read-only open modes act alike.
static PlatformFile* PosixOpen(const Platform*, const char* path, int mode) {
    char p[4096];
    if (!ToPosix(path, p)) return NULL;
    int flags;
    switch (mode) {
    case PF_OPEN_READ_DENY_WRITE: case PF_OPEN_READ: flags = O_RDONLY; break;
    case PF_OPEN_READ_WRITE: flags = O_RDWR; break;
    case PF_CREATE_WRITE_DENY_WRITE: case PF_CREATE_WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case PF_CREATE_READ_WRITE: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case PF_CREATE_READ: flags = O_RDONLY | O_CREAT | O_TRUNC; break;
    case PF_OPEN_WRITE_EXISTING: flags = O_WRONLY; break;
    case PF_OPEN_APPEND: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: g_lastError = WIN32_ERROR_INVALID_PARAMETER; return NULL;
    }
    // O_CLOEXEC keeps the descriptor out of programs started by exec, and the umask trims 0666.
    int fd = open(p, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetErrno();
        return NULL;
    }
    struct stat st;
    // Windows opens no directory as a file.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        g_lastError = WIN32_ERROR_ACCESS_DENIED;
        return NULL;
    }
    PlatformFile* f = (PlatformFile*)malloc(sizeof *f);
    if (f == NULL) {
        close(fd);
        g_lastError = WIN32_ERROR_NOT_ENOUGH_MEMORY;
        return NULL;
    }
    f->fd = fd;
    return f;
}

// Returns 0 at end of file and may return fewer bytes than asked; ReadExact loops for callers that
// need them all.
static int32_t PosixRead(const Platform*, PlatformFile* f, void* buf, uint32_t n) {
    ssize_t got;
    do got = read(f->fd, buf, n); while (got < 0 && errno == EINTR);
    if (got < 0) {
        SetErrno();
        return -1;
    }
    return (int32_t)got;
}

static int32_t PosixWrite(const Platform*, PlatformFile* f, const void* buf, uint32_t n) {
    const char* p = (const char*)buf;
    uint32_t left = n;
    while (left > 0) {
        ssize_t put = write(f->fd, p, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            SetErrno();
            // Bytes already written outrank the error: if 4096 of 8192 bytes go out before the
            // disk fills, the result is 4096 and the disk-full code waits in g_lastError. Only a
            // failure with nothing written gives -1.
            return n == left ? -1 : (int32_t)(n - left);
        }
        p += put;
        left -= (uint32_t)put;
    }
    return (int32_t)n;
}

static int PosixSeek(const Platform*, PlatformFile* f, int64_t offset, int whence) {
    int w = whence == PF_SEEK_SET ? SEEK_SET : whence == PF_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (lseek(f->fd, (off_t)offset, w) < 0) {
        SetErrno();
        return 0;
    }
    return 1;
}

// Asking fstat leaves the file position where it was, unlike seeking to the end.
static int64_t PosixLength(const Platform*, PlatformFile* f) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        SetErrno();
        return -1;
    }
    return (int64_t)st.st_size;
}

static int PosixClose(const Platform*, PlatformFile* f) {
    if (f == NULL) return 0;
    int rc = close(f->fd);
    // The struct is freed even when close fails, so a failed close cannot be retried.
    free(f);
    return rc == 0;
}

// The local-time offset in force now, in seconds east of UTC: Windows
// converts local file times with the bias of the moment, not of the date.
static long OffsetNow(void) {
    time_t now = time(NULL);
    struct tm lt;
    localtime_r(&now, &lt);
    return lt.tm_gmtoff;
}

static int PosixSetFileTime(const Platform*, PlatformFile* f, uint16_t dosDate, uint16_t dosTime, int mode) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // The date holds years since 1980, month and day in 7, 4 and 5 bits. 0x586F gives 44, 3 and
    // 15: tm_year 124, tm_mon 2, 15 March 2024.
    tm.tm_year = 80 + (dosDate >> 9);
    tm.tm_mon = ((dosDate >> 5) & 15) - 1;
    tm.tm_mday = dosDate & 31;
    tm.tm_hour = dosTime >> 11;
    tm.tm_min = (dosTime >> 5) & 63;
    // Seconds are stored in units of two: time 0x6C4F is 13:34:30, from 13, 34 and 15.
    tm.tm_sec = (dosTime & 31) * 2;
    // DosDateTimeToFileTime refuses what is not a date.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59) {
        g_lastError = WIN32_ERROR_INVALID_PARAMETER;
        return 0;
    }
    // The fields are read as UTC here, so the local mode must still take off the offset. At nine
    // hours east, 32400 seconds come off and 13:34:30 becomes 04:34:30.
    time_t t = timegm(&tm);
    struct timespec ts[2];
    if (mode == PF_TIME_ALL_FROM_LOCAL) {
        t -= OffsetNow();
        ts[0].tv_sec = t;
        ts[0].tv_nsec = 0;
    } else {
        ts[0].tv_sec = 0;
        // UTIME_OMIT leaves the access time alone and makes tv_sec irrelevant.
        ts[0].tv_nsec = UTIME_OMIT;
    }
    // Slot 1 is the modification time and is set in both modes; futimens has no slot for a
    // creation time.
    ts[1].tv_sec = t;
    ts[1].tv_nsec = 0;
    if (futimens(f->fd, ts) != 0) {
        SetErrno();
        return 0;
    }
    return 1;
}

static int PosixSetAttributes(const Platform*, const char* path, uint32_t attributes) {
    char p[4096];
    if (!ToPosix(path, p)) return 0;
    struct stat st;
    if (stat(p, &st) != 0) {
        SetErrno();
        return 0;
    }
    // The mask drops the file type bits. Setting read-only turns 0664 into 0444; clearing it gives
    // back the owner's write bit alone, so the result is 0644.
    mode_t m = st.st_mode & 07777;
    // Read-only is the one attribute a POSIX file system keeps.
    m = (attributes & 1) ? (m & ~(mode_t)0222) : (m | 0200);
    if (chmod(p, m) != 0) {
        SetErrno();
        return 0;
    }
    return 1;
}

static int PosixCreateDirectory(const Platform*, const char* path) {
    char p[4096];
    if (!ToPosix(path, p)) return 0;
    // Creates one level only: a missing parent gives the path-not-found code, an existing name the
    // already-exists code.
    if (mkdir(p, 0777) != 0) {
        SetErrno();
        return 0;
    }
    return 1;
}

static int PosixRemoveDirectory(const Platform*, const char* path) {
    char p[4096];
    if (!ToPosix(path, p)) return 0;
    if (rmdir(p) != 0) {
        SetErrno();
        return 0;
    }
    return 1;
}

static int PosixDeleteFile(const Platform*, const char* path) {
    char p[4096];
    if (!ToPosix(path, p)) return 0;
    struct stat st;
    // lstat does not follow links, so a link to a directory is deleted as a link. If lstat fails,
    // unlink below reports the reason.
    if (lstat(p, &st) == 0 && S_ISDIR(st.st_mode)) {
        g_lastError = WIN32_ERROR_ACCESS_DENIED;
        return 0;
    }
    if (unlink(p) != 0) {
        SetErrno();
        return 0;
    }
    return 1;
}

static uint32_t PosixGetCurrentDirectory(const Platform*, char* buf, uint32_t size) {
    // The result has forward slashes and no drive; PosixSetCurrentDirectory accepts it back, since
    // ToPosix leaves slashes unchanged.
    if (getcwd(buf, size) == NULL) {
        SetErrno();
        return 0;
    }
    return (uint32_t)strlen(buf);
}

static int PosixSetCurrentDirectory(const Platform*, const char* path) {
    char p[4096];
    if (!ToPosix(path, p)) return 0;
    // This moves the whole process, so relative paths in later calls resolve from the new
    // directory.
    if (chdir(p) != 0) {
        SetErrno();
        return 0;
    }
    return 1;
}

static uint32_t PosixLastError(const Platform*) { return g_lastError; }

static int32_t PosixTimeZoneBias(const Platform*) {
    // timezone is filled in by tzset. It counts seconds west of UTC, which already has the sign of
    // the bias: nine hours east is -32400, giving -540. Daylight saving is left out, unlike in
    // OffsetNow.
    tzset();
    return (int32_t)(timezone / 60);
}

// A native program is no package: it has no file of its own to read.
static uint32_t PosixProgramPath(const Platform*, char* buf, uint32_t size) {
    if (size) buf[0] = '\0';
    return 0;
}

static int PosixGetEnvironment(const Platform*, const char* name, char* buf, uint32_t size) {
    const char* value = getenv(name);
    if (value == NULL) return 0;
    size_t n = strlen(value);
    // A value that does not fit is reported like a missing variable, and buf stays untouched.
    if (n + 1 > size) return 0;
    memcpy(buf, value, n + 1);
    return 1;
}

// A native program chooses no work directory: there is no Windows
// directory, no drive to refuse and no free space to weigh (tests that run
// ChooseWorkDir give their own answers).
static uint32_t PosixGetWindowsDirectory(const Platform*, char* buf, uint32_t size) {
    if (size) buf[0] = '\0';
    return 0;
}

static int PosixIsRemovableDrive(const Platform*, const char* root) {
    (void)root;
    return 0;
}

static int PosixGetDiskFreeSpace(const Platform*, const char* root, uint32_t* sectorsPerCluster,
                                 uint32_t* bytesPerSector, uint32_t* freeClusters) {
    (void)root;
    *sectorsPerCluster = *bytesPerSector = *freeClusters = 0;
    g_lastError = WIN32_ERROR_INVALID_FUNCTION;
    return 0;
}

// The initialiser is positional: its order must follow the fields of Platform, from the code-page
// steps to the NULL for user.
static const Platform kPosixPlatform = {
    kSingleByteSteps,
    PosixOpen, PosixRead, PosixWrite, PosixSeek, PosixLength, PosixClose,
    PosixSetFileTime, PosixSetAttributes,
    PosixCreateDirectory, PosixRemoveDirectory, PosixDeleteFile,
    PosixGetCurrentDirectory, PosixSetCurrentDirectory,
    PosixLastError, PosixTimeZoneBias,
    PosixProgramPath, PosixGetEnvironment, PosixGetWindowsDirectory, PosixIsRemovableDrive,
    PosixGetDiskFreeSpace,
    NULL,
};

// A writable copy, so that tests can replace entries while the constant keeps the originals.
Platform platform = kPosixPlatform;

// Restores the whole table, including the code-page steps and user, but leaves g_lastError as it
// was.
void platformReset(void) { platform = kPosixPlatform; }
