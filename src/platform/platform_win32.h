// SPDX-License-Identifier: Zlib
// Settings of the stub's (Win32) seam, and the process state every Win32
// file of the stub shares. Included only by *_win32.cpp files.
#ifndef SFX_PLATFORM_WIN32_H
#define SFX_PLATFORM_WIN32_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The module instance handle, set by WinMain before anything else runs, for
// strings, dialogs, icons and the descriptor resource.
extern HINSTANCE moduleInstance;

// The work directory is written in capitals, but the disk keeps the case
// its folders were created with. Where the system looks names up by case
// (Wine maps every name onto a case-sensitive Unix file system and scans each
// folder on the way whose name does not match exactly), every file call
// below the work directory pays for that. After this call the seam's file
// and directory calls spell a path that begins with `workDir` with the
// folder's own spelling instead, when that differs from `workDir` in the
// case of ASCII letters only. Messages, the work directory itself and the
// follow-on program's command line keep the capitals.
void PlatformUseOnDiskSpelling(const char* workDir);

#ifdef __cplusplus
}
#endif

#endif
