// SPDX-License-Identifier: Zlib
// The stub's own hooks: what the portable code asks of the rest of the
// program rather than of the operating system. The archive reader drains the
// message queue and reports its progress; the record loop pumps the progress
// bar, shows the progress window and starts the follow-on program; every
// message is loaded from the string table and shown through them.
//
// A small table of its own, apart from the OS seam (platform/platform.h):
// the stub's Win32 files fill it (run/stub_hooks_win32.cpp), the native
// build fills it with do-nothing entries and the real string table
// (stub_hooks_native.cpp); tests replace single entries and put the defaults
// back with stubHooksReset().
#ifndef SFX_STUB_HOOKS_H
#define SFX_STUB_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Owners of a message: none, or the progress window.
enum MessageOwner { MSG_OWNER_NONE = 0, MSG_OWNER_PROGRESS = 1 };

// The message box types the program uses, and the buttons they end with
// (the values of MB_OK, MB_YESNO, IDOK, IDYES and IDNO).
enum { MSG_OK = 0, MSG_YESNO = 4 };
enum { MSG_IDOK = 1, MSG_IDYES = 6, MSG_IDNO = 7 };

typedef struct StubHooks {
    // Drain the message queue completely (PeekMessageA, PM_REMOVE).
    void (*drainMessages)(void);
    // WM_ARCHIVE_PROGRESS to the progress window, sent synchronously.
    void (*reportArchiveProgress)(int32_t ratio);
    // PumpAndUpdateProgress: drain, then update the bar from ProgressState.
    void (*pumpProgress)(int32_t ratio);
    // Show one formatted message under `title` (MSG_OK or MSG_YESNO): a
    // message box, or in silent mode a line of the log. Returns the button
    // (MSG_IDOK in silent mode).
    int (*showMessage)(int owner, const char* text, const char* title, unsigned type);
    // Show the progress window (SW_SHOWNORMAL, UpdateWindow); withBar also
    // updates the bar. Does nothing in silent mode.
    void (*showProgressWindow)(int withBar);
    // Load string `id` of the string table into buf (LoadStringA): its
    // length, 0 when there is no such string.
    int (*loadString)(unsigned id, char* buf, int size);
    // Start the follow-on program and run the clean-up pass after it
    // (LaunchFollowOn).
    void (*launchFollowOn)(const char* command);
} StubHooks;

extern StubHooks stubHooks;
void stubHooksReset(void);

#ifdef __cplusplus
}
#endif

#endif
