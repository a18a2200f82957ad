// SPDX-License-Identifier: Zlib
// The owner-drawn progress bar and the drawing objects of the progress
// window: the layout comes from bar_geometry, this file only issues the GDI
// calls.
#include <windows.h>

#include "ui/bar_geometry.h"
#include "ui/ui_win32.h"

// The filled part is navy with white text, the rest white with navy text.
static const COLORREF kNavy = RGB(0, 0, 128);
static const COLORREF kWhite = RGB(255, 255, 255);

HBRUSH faceBrush;
HBRUSH whiteBrush;
HBRUSH navyBrush;
HPEN edgePens[4];

// The system colours are read once, here: later changes are not followed.
void CreateDrawingObjects(void) {
    faceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    whiteBrush = CreateSolidBrush(kWhite);
    navyBrush = CreateSolidBrush(kNavy);
    // In the order of the EDGE_ indices.
    static const int colours[4] = {COLOR_BTNHIGHLIGHT, COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNTEXT};
    for (int i = 0; i < 4; ++i) edgePens[i] = CreatePen(PS_SOLID, 1, GetSysColor(colours[i]));
}

void DeleteDrawingObjects(void) {
    DeleteObject(faceBrush);
    DeleteObject(whiteBrush);
    DeleteObject(navyBrush);
    for (int i = 0; i < 4; ++i) {
        if (edgePens[i] != NULL) DeleteObject(edgePens[i]);
        edgePens[i] = NULL;
    }
}

static void ToRect(const BarRect* in, RECT* out) {
    out->left = in->left;
    out->top = in->top;
    out->right = in->right;
    out->bottom = in->bottom;
}

// Paint `part` in `back` and the label over it in `ink`, cut off at its edges.
static void TextPass(HDC dc, int32_t x, int32_t y, const RECT* part, const char* label, int length,
                     COLORREF back, COLORREF ink) {
    SetBkColor(dc, back);
    SetTextColor(dc, ink);
    ExtTextOutA(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, part, label, (UINT)length, NULL);
}

void DrawSunkenFrame(HDC dc, const RECT* frame) {
    BarRect f = {frame->left, frame->top, frame->right, frame->bottom};
    BarFrameLine lines[4];
    SunkenFrameLines(&f, lines);
    for (int i = 0; i < 4; ++i) {
        SelectObject(dc, edgePens[lines[i].pen]);
        MoveToEx(dc, lines[i].x[0], lines[i].y[0], NULL);
        LineTo(dc, lines[i].x[1], lines[i].y[1]);
        LineTo(dc, lines[i].x[2], lines[i].y[2]);
    }
}

void DrawProgressBar(const DRAWITEMSTRUCT* item) {
    HDC dc = item->hDC;
    RECT client;
    GetClientRect(item->hwndItem, &client);
    const int32_t w = client.right, h = client.bottom;

    RECT frame = {0, 0, w - 1, h - 1};
    DrawSunkenFrame(dc, &frame);

    // The percentage travels as the control's own text.
    char label[BAR_LABEL_SIZE];
    label[0] = '\0';
    GetWindowTextA(item->hwndItem, label, BAR_TEXT_LIMIT);
    BarLayout bar;
    BarLayoutFor(w, h, BarTextValue(label), &bar);
    int length = BarMakeLabel(label);

    RECT filled, unfilled;
    ToRect(&bar.filled, &filled);
    ToRect(&bar.unfilled, &unfilled);
    FillRect(dc, &filled, navyBrush);
    FillRect(dc, &unfilled, whiteBrush);

    // Measured and drawn in the control's font, the dialog's.
    SIZE extent;
    if (!GetTextExtentPoint32A(dc, label, length, &extent)) extent.cx = extent.cy = 0;
    int32_t x, y;
    BarLabelOrigin(w, h, extent.cx, extent.cy, &x, &y);

    // Two passes, each clipped to its part, so that every character takes the
    // colour opposite to the bar under it.
    TextPass(dc, x, y, &filled, label, length, kNavy, kWhite);
    TextPass(dc, x, y, &unfilled, label, length, kWhite, kNavy);
}
