// SPDX-License-Identifier: Zlib
// The stub's user interface: the progress window with its drawing objects,
// the message pump, and the confirmation and password prompts. Included only
// by *_win32.cpp files.
#ifndef SFX_UI_WIN32_H
#define SFX_UI_WIN32_H

#include <windows.h>
#include <stdint.h>

#include "base/sizes.h"

// The progress window (dialog SFX_PROGRESS_DIALOG) and its bar.
extern HWND progressWindow;
extern HWND progressBar;

// The drawing objects: the window's face brush, the bar's white and navy
// brushes and its four edge pens (EDGE_ indices of bar_geometry.h), created
// once at start and deleted at the end by the entry point.
extern HBRUSH faceBrush;
extern HBRUSH whiteBrush;
extern HBRUSH navyBrush;
extern HPEN edgePens[4];
void CreateDrawingObjects(void);
void DeleteDrawingObjects(void);

// Register class "Progress" and create the hidden progress window.
// `onSessionEnd` runs when the session ends (WM_ENDSESSION with a non-zero
// wParam), nested inside whatever drained the queue: the clean-up pass.
void CreateProgressWindow(HINSTANCE instance, void (*onSessionEnd)(void));

// Drain the message queue completely (PeekMessageA, PM_REMOVE).
void DrainMessageQueue(void);
// Drain, then update the bar from ProgressState and `ratio` (the current
// member's percentage).
void PumpAndUpdateProgress(int32_t ratio);
// WM_ARCHIVE_PROGRESS with `ratio` to the progress window, sent.
void ReportArchiveProgress(int32_t ratio);
// Show the progress window and paint it (and, withBar, the bar); nothing in
// silent mode.
void ShowProgressWindow(int withBar);

// The confirmation prompt: 1 to go on, 0 when the user said No.
int ConfirmInstall(const char* productName);
// The password check against packagePassword: 1 when it passed.
int CheckPassword(void);
// The descrambled package password, set by the extraction driver.
extern char packagePassword[CMD_PASSWORD_SIZE];

// Move `window` to the centre of the screen, keeping its size.
void CentreOnScreen(HWND window);

// Paint the whole bar of WM_DRAWITEM: sunken frame, navy and white parts and
// the two-coloured label. Selects pens and sets colours without restoring
// them; the caller saves and restores the device context around it.
void DrawProgressBar(const DRAWITEMSTRUCT* item);

// The sunken 3-D frame on (left, top, right, bottom); leaves its last pen
// selected.
void DrawSunkenFrame(HDC dc, const RECT* frame);

#endif
