// SPDX-License-Identifier: Zlib
// RunExtraction: the descriptor stage, the confirmation and the password,
// then the record loop.
#include <windows.h>

#include <string.h>

#include "extract/extraction.h"
#include "extract/workdir.h"
#include "base/sizes.h"
#include "package/descriptor.h"
#include "platform/platform.h"
#include "ui/ui_win32.h"

// Read and check the descriptor from the program's own resource; the copy's
// text fields are descrambled, the resource is never written.
static ExtractResult ReadPackageDescriptor(PackageDescriptor* d) {
    uint32_t size;
    const unsigned char* bytes = LockDescriptorResource(&size);
    if (bytes == NULL) {
        memset(d, 0, sizeof *d);
        return EXTRACT_NO_DESCRIPTOR;
    }
    ExtractResult r = ParseDescriptor(bytes, size, d);
    ReleaseDescriptorResource();
    return r;
}

int32_t packageExitCodes;

ExtractResult RunExtraction(char* failedName) {
    PackageDescriptor d;
    ExtractResult r = ReadPackageDescriptor(&d);
    packageExitCodes = d.reserved;
    if (r != EXTRACT_OK) return r;
    lstrcpynA(packagePassword, d.password, sizeof packagePassword);

    if (d.productName[0] != '\0' && !ConfirmInstall(d.productName)) return EXTRACT_DECLINED;
    if (packagePassword[0] != '\0' && !CheckPassword()) return EXTRACT_WRONG_PASSWORD;

    // A path that cannot be had stays empty: the program's file then fails
    // to open, as a missing one does.
    char selfPath[PATH_BUFFER_SIZE];
    (void)platform.programPath(&platform, selfPath, sizeof selfPath);
    return ExtractRecords(&platform, &d, selfPath, WorkDir, failedName);
}
