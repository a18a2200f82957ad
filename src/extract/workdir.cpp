// SPDX-License-Identifier: Zlib
// The work-directory choice: TEMP when its drive is fixed and has room for
// the whole package, else "~TEMPEX.DIR" under the Windows directory.
#include "extract/workdir.h"

#include <string.h>

#include "base/format.h"
#include "base/path_helpers.h"
#include "base/sizes.h"
#include "base/texts.h"
#include "platform/platform.h"

char WorkDir[WORK_DIR_SIZE];
int ownsWorkDir;

int MakeTempCandidate(const char* tempValue, char* candidate, int size) {
    size_t n = strlen(tempValue);
    int needsBackslash = n == 0 || tempValue[n - 1] != '\\';
    if (n + (size_t)needsBackslash + 1 > (size_t)size) return 0;
    memcpy(candidate, tempValue, n);
    if (needsBackslash) candidate[n++] = '\\';
    candidate[n] = '\0';
    UpperCaseAsciiLetters(&platform.codePage, candidate);
    return 1;
}

int MakeFallbackCandidate(const char* windowsDir, char* candidate, int size) {
    size_t n = strlen(windowsDir);
    int needsBackslash = n == 0 || windowsDir[n - 1] != '\\';
    size_t total = n + (size_t)needsBackslash + strlen(SFX_FALLBACK_DIR_NAME);
    // Room for the final backslash and the terminator.
    if (total + 2 > (size_t)size) return 0;
    memcpy(candidate, windowsDir, n);
    if (needsBackslash) candidate[n++] = '\\';
    memcpy(candidate + n, SFX_FALLBACK_DIR_NAME, sizeof SFX_FALLBACK_DIR_NAME);
    UpperCaseAsciiLetters(&platform.codePage, candidate);
    return 1;
}

void RootPathOf(const char* candidate, char root[4]) {
    size_t n = strlen(candidate);
    if (n > 3) n = 3;
    memcpy(root, candidate, n);
    root[n] = '\0';
}

int HasRoom(uint32_t programLength, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
            uint32_t freeClusters) {
    if (bytesPerSector == 0) return 0;
    uint32_t needed = programLength / bytesPerSector + 1;
    uint32_t freeSectors = freeClusters * sectorsPerCluster;
    return needed < freeSectors;
}

// A candidate passes when its drive is not removable and has room.
static int DriveAccepts(const char* candidate, uint32_t programLength) {
    char root[4];
    RootPathOf(candidate, root);
    if (platform.isRemovableDrive(&platform, root)) return 0;
    uint32_t sectorsPerCluster, bytesPerSector, freeClusters;
    if (!platform.getDiskFreeSpace(&platform, root, &sectorsPerCluster, &bytesPerSector, &freeClusters)) return 0;
    return HasRoom(programLength, sectorsPerCluster, bytesPerSector, freeClusters);
}

int ChooseWorkDir(char* workDir) {
    ownsWorkDir = 0;
    workDir[0] = '\0';
    // A full path buffer: a package stored deeper than 127 bytes must still
    // find its TEMP, not fall back to the current directory.
    char programPath[PATH_BUFFER_SIZE];
    if (platform.programPath(&platform, programPath, sizeof programPath) == 0) return 0;
    PlatformFile* self = platform.openFile(&platform, programPath, PF_OPEN_READ_DENY_WRITE);
    if (self == NULL) return 0;
    // The low 32 bits, as GetFileSize gives them; an unknown length counts as
    // the largest.
    uint32_t programLength = (uint32_t)platform.fileLength(&platform, self);
    (void)platform.closeFile(&platform, self);

    char value[1024];
    char candidate[WORK_DIR_SIZE];
    // A TEMP too long for the candidate is refused (never cut): the fallback
    // is tried instead.
    if (platform.getEnvironment(&platform, "TEMP", value, sizeof value) &&
        MakeTempCandidate(value, candidate, sizeof candidate) && DriveAccepts(candidate, programLength))
        return CopyText(workDir, WORK_DIR_SIZE, candidate);

    char windowsDir[WORK_DIR_SIZE];
    if (platform.getWindowsDirectory(&platform, windowsDir, sizeof windowsDir) == 0) return 0;
    if (!MakeFallbackCandidate(windowsDir, candidate, sizeof candidate)) return 0;
    // An existing folder of that name is used, but not owned: it is never
    // removed.
    if (platform.createDirectory(&platform, candidate)) ownsWorkDir = 1;
    // MakeFallbackCandidate left room for the final backslash.
    size_t n = strlen(candidate);
    candidate[n] = '\\';
    candidate[n + 1] = '\0';
    if (!DriveAccepts(candidate, programLength)) return 0;
    return CopyText(workDir, WORK_DIR_SIZE, candidate);
}
