// SPDX-License-Identifier: Zlib
// The progress window: class "Progress", its dialog and its window
// procedure, PumpAndUpdateProgress and the progress hooks.
#include <windows.h>

#include "base/option_state.h"
#include "base/resource_ids.h"
#include "base/texts.h"
#include "ui/progress.h"
#include "ui/ui_win32.h"

HWND progressWindow;
HWND progressBar;

// What the end of the session runs: the clean-up pass, given by the entry
// point.
static void (*sessionEndHandler)(void);

void DrainMessageQueue(void) {
    MSG msg;
    // A quit message is dispatched like any other and ends nothing.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Drain the queue, then blend the copy counters and `ratio` (the current
// member's percentage) into the overall percentage. The bar's text is set and
// the bar redrawn only when that number changes (about a hundred times a
// run): under Wine each of those calls is a round trip to the server.
void PumpAndUpdateProgress(int32_t ratio) {
    DrainMessageQueue();
    if (UpdateShownPercent(&progressState, ratio)) {
        char text[16];
        wsprintfA(text, "%d", (int)progressState.lastShownPercent);
        SetWindowTextA(progressBar, text);
        InvalidateRect(progressBar, NULL, FALSE);
        UpdateWindow(progressBar);
    }
    // A hidden window (a silent run) has nothing to paint: asking would
    // still cost the server a round trip at every progress point.
    if (IsWindowVisible(progressWindow)) UpdateWindow(progressWindow);
}

void ReportArchiveProgress(int32_t ratio) {
    // wParam carries the ratio as a 16-bit value extended to 32 bits.
    SendMessageA(progressWindow, WM_ARCHIVE_PROGRESS, (WPARAM)(LONG)(SHORT)ratio, (LPARAM)ratio);
}

void ShowProgressWindow(int withBar) {
    if (silentMode) return;
    ShowWindow(progressWindow, SW_SHOWNORMAL);
    UpdateWindow(progressWindow);
    if (withBar) UpdateWindow(progressBar);
}

void CentreOnScreen(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    int width = r.right - r.left;
    int height = r.bottom - r.top;
    MoveWindow(window, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, TRUE);
}

// The wait cursor, loaded once with the class: it is a shared system cursor,
// so every later LoadCursorA would give the same handle.
static HCURSOR waitCursor;

// The dialog's class procedure: with no dialog procedure it sees every
// message, and what it leaves goes to DefWindowProcA, not to the dialog
// manager (so WM_CLOSE destroys the window).
static LRESULT CALLBACK ProgressWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CentreOnScreen(window);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_QUERYENDSESSION:
        return 1;  // the session may end at any time
    case WM_ENDSESSION:
        // This runs nested inside whatever drained the queue: a block copy,
        // a decompression or the wait for the follow-on program.
        if (wParam) {
            sessionEndHandler();
            DestroyWindow(progressWindow);
        }
        return 0;
    case WM_SETCURSOR:
        SetCursor(waitCursor);
        return 1;
    case WM_DRAWITEM: {
        // The bar is the only owner-drawn control; its drawing leaves pens and
        // colours selected, so the device context is restored here.
        const DRAWITEMSTRUCT* item = (const DRAWITEMSTRUCT*)lParam;
        int saved = SaveDC(item->hDC);
        DrawProgressBar(item);
        RestoreDC(item->hDC, saved);
        break;
    }
    case WM_ARCHIVE_PROGRESS:
        PumpAndUpdateProgress((int32_t)wParam);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void CreateProgressWindow(HINSTANCE instance, void (*onSessionEnd)(void)) {
    sessionEndHandler = onSessionEnd;
    WNDCLASSA wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ProgressWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(SFX_ICON_GROUP));
    wc.hCursor = waitCursor = LoadCursorA(NULL, (LPCSTR)IDC_WAIT);
    wc.hbrBackground = faceBrush;
    wc.lpszMenuName = NULL;
    wc.lpszClassName = SFX_PROGRESS_CLASS;
    (void)RegisterClassA(&wc);
    progressWindow = CreateDialogParamA(instance, MAKEINTRESOURCEA(SFX_PROGRESS_DIALOG), NULL, NULL, 0);
    progressBar = GetDlgItem(progressWindow, SFX_PROGRESS_BAR);
}
