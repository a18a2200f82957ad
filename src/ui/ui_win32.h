// Entries that the user-interface files of the stub share among themselves.
#ifndef SFX_UI_WIN32_H
#define SFX_UI_WIN32_H

#include <windows.h>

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
