// SPDX-License-Identifier: Zlib
// Record directories below the work directory: made top down, level by
// level, and removed deepest first; and the Win32-error to error-number table.
#include "extract/dir_tree.h"

#include <string.h>

#include "base/name_safety.h"
#include "base/path_helpers.h"
#include "base/sizes.h"
#include "base/texts.h"
#include "base/stub_hooks.h"
#include "platform/platform.h"
#include "ui/show_string.h"

// Win32 error ranges and the error number each maps to, the runtime
// library's own mapping; every code outside them is EINVAL (22).
typedef struct ErrorRange {
    uint16_t first;
    uint16_t last;
    uint8_t number;
} ErrorRange;

static const ErrorRange kErrorRanges[] = {
    {1, 1, 22},       {2, 3, 2},       {4, 4, 24},       {5, 5, 13},      {6, 6, 9},
    {7, 9, 12},       {10, 10, 7},     {11, 11, 8},      {12, 13, 22},    {15, 15, 2},
    {16, 16, 13},     {17, 17, 18},    {18, 18, 2},      {19, 36, 13},    {53, 53, 2},
    {65, 65, 13},     {67, 67, 2},     {80, 80, 17},     {82, 83, 13},    {87, 87, 22},
    {89, 89, 11},     {108, 108, 13},  {109, 109, 32},   {112, 112, 28},  {114, 114, 9},
    {128, 129, 10},   {130, 130, 9},   {131, 131, 22},   {132, 132, 13},  {145, 145, 41},
    {158, 158, 13},   {161, 161, 2},   {164, 164, 11},   {167, 167, 13},  {183, 183, 17},
    {188, 202, 8},    {206, 206, 2},   {215, 215, 11},   {1816, 1816, 12},
};

enum { ERRNO_ENOENT = 2, ERRNO_EACCES = 13, ERRNO_EINVAL = 22 };

int ErrorNumberFromWin32(uint32_t win32Error) {
    for (size_t i = 0; i < sizeof kErrorRanges / sizeof kErrorRanges[0]; ++i)
        if (win32Error >= kErrorRanges[i].first && win32Error <= kErrorRanges[i].last)
            return kErrorRanges[i].number;
    return ERRNO_EINVAL;
}

int IsDirWritable(const Platform* os, const char* directory) {
    char probe[PATH_BUFFER_SIZE + 1];
    size_t n = strlen(directory);
    if (n > PATH_BUFFER_SIZE - 1) return 0;
    memcpy(probe, directory, n + 1);
    EnsureTrailingBackslash(&os->codePage, probe);
    char path[PATH_BUFFER_SIZE];
    if (!JoinPath(path, probe, SFX_PROBE_FILE_NAME, "")) return 0;
    PlatformFile* f = os->openFile(os, path, PF_CREATE_WRITE);
    if (f == NULL) return 0;
    (void)os->closeFile(os, f);
    (void)os->deleteFile(os, path);
    return 1;
}

int MakeDirTree(const Platform* os, const char* workDir, const char* relativeDir) {
    char level[PATH_BUFFER_SIZE];
    char path[PATH_BUFFER_SIZE];
    for (int n = 1;; ++n) {
        int offset = NthSeparatorOffset(&os->codePage, relativeDir, '\\', n);
        if (offset == 0) return 1;  // all levels done (also for an empty text)
        // A level whose path does not fit cannot be made; it fails like a
        // level whose parent is missing, named as far as it can be told.
        int made = offset < (int)sizeof level;
        if (made) {
            memcpy(level, relativeDir, (size_t)offset);
            level[offset] = '\0';
            made = JoinPath(path, workDir, level, "");
        }
        if (!made) (void)JoinPath(path, workDir, "", "");
        if (made && !os->createDirectory(os, path)) {
            int number = ErrorNumberFromWin32(os->lastError(os));
            // Access denied may stand for a directory that exists but cannot
            // be listed or created again: the probe decides. Every other
            // error, an existing level among them, is passed over; a real
            // fault shows at the next level or at the temporary archive.
            if (number == ERRNO_ENOENT) made = 0;
            else if (number == ERRNO_EACCES) made = IsDirWritable(os, path);
        }
        if (!made) {
            (void)ShowString(MSG_OWNER_NONE, STR_CANNOT_MAKE_DIR, MSG_OK, path, 0);
            return 0;
        }
    }
}

static int AsciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The work directory is compared without regard to ASCII letter case and to
// final backslashes, so that no spelling of it is ever removed.
static int IsWorkDir(const Platform* os, char* path, const char* workCopy) {
    while (EndsWithChar(&os->codePage, path, '\\')) StripTrailingBackslash(&os->codePage, path);
    const char* a = path;
    const char* b = workCopy;
    while (*a != '\0' && AsciiLower((unsigned char)*a) == AsciiLower((unsigned char)*b)) ++a, ++b;
    return AsciiLower((unsigned char)*a) == AsciiLower((unsigned char)*b);
}

static void RemoveUnlessWorkDir(const Platform* os, const char* workDir, const char* dirPart, const char* level,
                                const char* workCopy) {
    char path[PATH_BUFFER_SIZE];
    if (!JoinPath(path, workDir, dirPart, level)) return;
    if (IsWorkDir(os, path, workCopy)) return;
    (void)os->removeDirectory(os, path);  // a level still in use simply stays
}

void RemoveDirTree(const Platform* os, const char* workDir, const char* relativeDir) {
    if (*relativeDir == '\0') return;
    // Only a relative directory that the record reader would accept is
    // walked: no level may climb out of the work directory.
    if (!RecordNameIsSafe(&os->codePage, relativeDir, "x")) return;
    size_t workLength = strlen(workDir);
    size_t relLength = strlen(relativeDir);
    if (workLength + relLength > PATH_BUFFER_SIZE - 1) return;

    char workCopy[PATH_BUFFER_SIZE];
    memcpy(workCopy, workDir, workLength + 1);
    while (EndsWithChar(&os->codePage, workCopy, '\\')) StripTrailingBackslash(&os->codePage, workCopy);

    char rest[PATH_BUFFER_SIZE];
    char dirPart[PATH_BUFFER_SIZE];
    char level[PATH_BUFFER_SIZE];
    memcpy(rest, relativeDir, relLength + 1);
    StripTrailingBackslash(&os->codePage, rest);
    SplitAtLastSeparator(&os->codePage, rest, dirPart, level, '\\');

    // A directory that is current cannot be removed.
    (void)os->setCurrentDirectory(os, "c:\\");
    while (level[0] != '\0') {
        RemoveUnlessWorkDir(os, workDir, dirPart, level, workCopy);
        StripTrailingBackslash(&os->codePage, dirPart);
        memcpy(rest, dirPart, strlen(dirPart) + 1);
        SplitAtLastSeparator(&os->codePage, rest, dirPart, level, '\\');
    }
    RemoveUnlessWorkDir(os, workDir, dirPart, "", workCopy);
}
