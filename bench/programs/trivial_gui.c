// SPDX-License-Identifier: Zlib
/* The memory baseline of the benchmark: a GUI program that registers a
 * class, creates a hidden window, drains its queue and ends, as the stub does
 * around its work. */
#include <windows.h>

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmd, int show) {
    (void)prev; (void)cmd; (void)show;
    WNDCLASSA wc = {0};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = "TrivialGui";
    RegisterClassA(&wc);
    HWND w = CreateWindowA("TrivialGui", "trivial", WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL);
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    DestroyWindow(w);
    return 0;
}
