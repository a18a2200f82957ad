// SPDX-License-Identifier: Zlib
// Making a record's directory levels below the work directory, top down, and
// removing them again, deepest first, through the table `os`; and the
// Win32-error to error-number table that both this code and the temporary
// archive's message use.
#ifndef SFX_DIR_TREE_H
#define SFX_DIR_TREE_H

#include <stdint.h>

#include "platform/platform.h"

// The conventional error number (ENOENT 2, EACCES 13, EEXIST 17, ...) for a
// Win32 error code; 22 (EINVAL) for every code the table does not name.
int ErrorNumberFromWin32(uint32_t win32Error);

// 1 when every level of relativeDir exists below workDir or is usable; 0
// after a failure, when string 9 with the level's full path has been shown.
int MakeDirTree(const Platform* os, const char* workDir, const char* relativeDir);

// Remove the levels of relativeDir below workDir, deepest first, never
// workDir itself; leaves "c:\" current when relativeDir is not empty. A
// level that cannot be removed (still in use, not empty) stays, silently.
void RemoveDirTree(const Platform* os, const char* workDir, const char* relativeDir);

// 1 when the probe file "p~~~~~~~.zxw" could be created in `directory`
// (then deleted again).
int IsDirWritable(const Platform* os, const char* directory);

#endif
