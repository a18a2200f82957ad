// The progress window: its drawing objects, class "Progress", dialog 101 and
// its window procedure, and PumpAndUpdateProgress.
#include <windows.h>

#include "extract/cleanup.h"
#include "run/stub_win32.h"
#include "ui/progress.h"

HWND progressWindow;
HWND progressBar;
HBRUSH faceBrush;
HBRUSH whiteBrush;
HBRUSH navyBrush;
HPEN edgePens[4];

void CreateEdgePens(void) {
    static const int colours[4] = {COLOR_BTNHIGHLIGHT, COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNTEXT};
    for (int i = 0; i < 4; ++i) edgePens[i] = CreatePen(PS_SOLID, 1, GetSysColor(colours[i]));
}

void DeleteEdgePens(void) {
    for (int i = 0; i < 4; ++i) {
        if (edgePens[i] != NULL) DeleteObject(edgePens[i]);
        edgePens[i] = NULL;
    }
}

void DrainMessageQueue(void) {
    MSG msg;
    // A quit message is dispatched like any other and ends nothing.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void PumpAndUpdateProgress(int32_t ratio) {
    DrainMessageQueue();
    int32_t overall = OverallPercent(&progressState, ratio);
    if (overall != progressState.lastShownPercent) {
        progressState.lastShownPercent = overall;
        char text[16];
        wsprintfA(text, "%d", (int)overall);
        SetWindowTextA(progressBar, text);
        InvalidateRect(progressBar, NULL, FALSE);
        UpdateWindow(progressBar);
    }
    UpdateWindow(progressWindow);
}

// NOT BUILT YET: centring, the bar drawing and the session end arrive with
// the progress-window work; until then these messages get the defaults.
static LRESULT CALLBACK ProgressWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_QUERYENDSESSION:
        return 1;
    case WM_ENDSESSION:
        if (wParam) {
            CleanUpExtracted();
            DestroyWindow(progressWindow);
        }
        return 0;
    case WM_ARCHIVE_PROGRESS:
        PumpAndUpdateProgress((int32_t)wParam);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void CreateProgressWindow(HINSTANCE instance) {
    WNDCLASSA wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ProgressWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(103));
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_WAIT);
    wc.hbrBackground = faceBrush;
    wc.lpszMenuName = NULL;
    wc.lpszClassName = "Progress";
    (void)RegisterClassA(&wc);
    progressWindow = CreateDialogParamA(instance, MAKEINTRESOURCEA(101), NULL, NULL, 0);
    progressBar = GetDlgItem(progressWindow, 1000);
}
