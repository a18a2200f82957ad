// SPDX-License-Identifier: Zlib
// Messages and the silent-mode log of the stub. Included only by *_win32.cpp
// files.
#ifndef SFX_MESSAGES_WIN32_H
#define SFX_MESSAGES_WIN32_H

#include <windows.h>

// A message box, or in silent mode one line of the log (when there is one);
// returns what the box returned, IDOK (1) in silent mode.
int ShowMessageOrLog(HWND owner, const char* text, const char* title, UINT type);
// Complete logPath (the -f2 value, the default beside the program, a relative
// path made full) and create the log empty.
void PrepareSilentLog(void);

#endif
