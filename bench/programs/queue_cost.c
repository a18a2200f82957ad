// SPDX-License-Identifier: Zlib
/* What one message-queue call costs the stub under Wine: the stub drains its
 * queue at every progress point and after every 4 KiB written, so these
 * per-call figures times the number of drains are a floor under its
 * extraction time. Writes "peek_us=... update_us=..." to the file named by
 * its argument.
 *   queue_cost.exe OUT-FILE */
#include <windows.h>
#include <stdio.h>

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

static double MicrosecondsPerCall(HWND window, int which, int calls) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < calls; ++i) {
        MSG msg;
        if (which == 0)
            while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        else
            UpdateWindow(window);
    }
    QueryPerformanceCounter(&end);
    return (double)(end.QuadPart - start.QuadPart) * 1e6 / (double)frequency.QuadPart / calls;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmd, int show) {
    (void)prev; (void)show;
    WNDCLASSA wc = {0};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = "QueueCost";
    RegisterClassA(&wc);
    /* Shown, as in a run with its progress window: a hidden window's
     * UpdateWindow asks the server just the same. */
    HWND w = CreateWindowA("QueueCost", "queue cost", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, NULL, NULL,
                           instance, NULL);
    double peek = MicrosecondsPerCall(w, 0, 20000);
    double update = MicrosecondsPerCall(w, 1, 20000);
    DestroyWindow(w);
    FILE* out = fopen(cmd, "w");
    if (out == NULL) return 1;
    fprintf(out, "peek_us=%.2f update_us=%.2f\n", peek, update);
    fclose(out);
    return 0;
}
