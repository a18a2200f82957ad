// SPDX-License-Identifier: Zlib
// The stub's launcher: the follow-on program, the wait for it, and the
// clean-up pass after it. Included only by *_win32.cpp files.
#ifndef SFX_LAUNCH_WIN32_H
#define SFX_LAUNCH_WIN32_H

#include <stdint.h>

// Start `command` below the work directory with the caller's arguments, wait
// for it (and for a "qxdelete" window after it), then run the clean-up pass;
// a failed start is reported with string 4 after the clean-up.
void LaunchFollowOn(const char* command);

// What the follow-on program told: its exit code, the Win32 error of its
// failed start, or 1603 when the wait for it failed; 0 when none was started.
extern uint32_t followOnExitCode;

#endif
