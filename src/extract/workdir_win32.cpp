// ChooseWorkDir: TEMP when its drive is fixed and has room for the whole
// package, else "~TEMPEX.DIR" under the Windows directory.
#include <windows.h>

#include "extract/workdir.h"
#include "platform/platform_win32.h"

// A candidate passes when its drive is not removable and has room.
static int DriveAccepts(const char* candidate, uint32_t programLength) {
    char root[4];
    RootPathOf(candidate, root);
    if (GetDriveTypeA(root) == DRIVE_REMOVABLE) return 0;
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return 0;
    return HasRoom(programLength, sectorsPerCluster, bytesPerSector, freeClusters);
}

// The value of TEMP as the process received it; the name is matched without
// regard to case. 0 when there is no such variable or it does not fit.
static int ReadTemp(char* value, DWORD size) {
    SetLastError(0);
    DWORD n = GetEnvironmentVariableA("TEMP", value, size);
    if (n >= size) return 0;
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return 0;
    value[n] = '\0';
    return 1;
}

int ChooseWorkDir(char* workDir) {
    ownsWorkDir = 0;
    workDir[0] = '\0';
    // A full path buffer: a package stored deeper than 127 bytes must still
    // find its TEMP, not fall back to the current directory.
    char programPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(moduleInstance, programPath, sizeof programPath);
    if (n == 0 || n >= sizeof programPath) return 0;
    HANDLE self = CreateFileA(programPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (self == INVALID_HANDLE_VALUE) return 0;
    uint32_t programLength = GetFileSize(self, NULL);
    CloseHandle(self);

    char value[1024];
    char candidate[WORK_DIR_SIZE];
    // A TEMP too long for the candidate is refused (never cut): the fallback
    // is tried instead.
    if (ReadTemp(value, sizeof value) && MakeTempCandidate(value, candidate, sizeof candidate) &&
        DriveAccepts(candidate, programLength)) {
        lstrcpynA(workDir, candidate, WORK_DIR_SIZE);
        return 1;
    }

    char windowsDir[WORK_DIR_SIZE];
    UINT w = GetWindowsDirectoryA(windowsDir, sizeof windowsDir);
    if (w == 0 || w >= sizeof windowsDir) return 0;
    if (!MakeFallbackCandidate(windowsDir, candidate, sizeof candidate)) return 0;
    if (CreateDirectoryA(candidate, NULL)) ownsWorkDir = 1;
    lstrcatA(candidate, "\\");
    if (!DriveAccepts(candidate, programLength)) return 0;
    lstrcpynA(workDir, candidate, WORK_DIR_SIZE);
    return 1;
}
