// The rules of the work-directory choice.
#include "extract/workdir.h"

#include <string.h>

#include "base/path_helpers.h"
#include "base/texts.h"

char WorkDir[WORK_DIR_SIZE];
int ownsWorkDir;

int MakeTempCandidate(const char* tempValue, char* candidate, int size) {
    size_t n = strlen(tempValue);
    int needsBackslash = n == 0 || tempValue[n - 1] != '\\';
    if (n + (size_t)needsBackslash + 1 > (size_t)size) return 0;
    memcpy(candidate, tempValue, n);
    if (needsBackslash) candidate[n++] = '\\';
    candidate[n] = '\0';
    UpperCaseAsciiLetters(candidate);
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
    strcpy(candidate + n, SFX_FALLBACK_DIR_NAME);
    UpperCaseAsciiLetters(candidate);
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
