// SPDX-License-Identifier: Zlib
// CleanUpExtracted: the clean-up pass with the program's own resource and file.
#include "base/sizes.h"
#include "extract/cleanup.h"
#include "extract/workdir.h"
#include "package/descriptor.h"
#include "platform/platform.h"

void CleanUpExtracted(void) {
    char selfPath[PATH_BUFFER_SIZE];
    if (platform.programPath(&platform, selfPath, sizeof selfPath) == 0) return;
    uint32_t size;
    const unsigned char* bytes = LockDescriptorResource(&size);
    // The pass copies what it needs from the resource before it walks.
    CleanUpRecords(bytes, size, selfPath, WorkDir, ownsWorkDir);
    if (bytes != NULL) ReleaseDescriptorResource();
}
