// SPDX-License-Identifier: Zlib
// The descriptor resource of the program's own image.
#include <windows.h>

#include "base/texts.h"
#include "package/descriptor.h"
#include "platform/platform_win32.h"

static HGLOBAL g_loaded;

const unsigned char* LockDescriptorResource(uint32_t* size) {
    *size = 0;
    HRSRC found = FindResourceA(moduleInstance, SFX_DESCRIPTOR_NAME, MAKEINTRESOURCEA(SFX_DESCRIPTOR_TYPE));
    if (found == NULL) return NULL;
    g_loaded = LoadResource(moduleInstance, found);
    if (g_loaded == NULL) return NULL;
    const unsigned char* bytes = (const unsigned char*)LockResource(g_loaded);
    if (bytes == NULL) return NULL;
    // The resource's own size guards the 404-byte read.
    *size = SizeofResource(moduleInstance, found);
    return bytes;
}

void ReleaseDescriptorResource(void) {
    if (g_loaded == NULL) return;
    // Resources of a module need no unlocking or freeing on Win32; the calls
    // are kept for the order of the release.
    (void)GlobalUnlock(g_loaded);
    FreeResource(g_loaded);
    g_loaded = NULL;
}
