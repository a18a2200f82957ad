// CleanUpExtracted: the clean-up pass with the program's own resource and file.
#include <windows.h>

#include "extract/cleanup.h"
#include "extract/workdir.h"
#include "package/descriptor.h"
#include "platform/platform_win32.h"

void CleanUpExtracted(void) {
    char selfPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(moduleInstance, selfPath, sizeof selfPath);
    if (n == 0 || n >= sizeof selfPath) return;
    uint32_t size;
    const unsigned char* bytes = LockDescriptorResource(&size);
    // The pass copies what it needs from the resource before it walks.
    CleanUpRecords(bytes, size, selfPath, WorkDir, ownsWorkDir);
    if (bytes != NULL) ReleaseDescriptorResource();
}
