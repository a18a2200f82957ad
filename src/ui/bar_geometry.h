// SPDX-License-Identifier: Zlib
// The layout of the progress bar: where the frame lines, the navy and white
// parts and the label go, from the control's size and its window text. Plain
// arithmetic, so that the drawing code only issues the GDI calls.
//
// Coordinates are pixels of the control's client area, origin at its top-left
// corner; rectangles include their left and top edges and exclude their right
// and bottom ones, and a line includes its start point and excludes its end,
// as FillRect, ExtTextOut clipping and LineTo do.
#ifndef SFX_BAR_GEOMETRY_H
#define SFX_BAR_GEOMETRY_H

#include <stdint.h>

enum {
    // The control text is read with this limit, terminator included.
    BAR_TEXT_LIMIT = 25,
    // The text, the appended " %" and the terminator.
    BAR_LABEL_SIZE = BAR_TEXT_LIMIT + 2,

    // Indices into edgePens, in their creation order.
    EDGE_HIGHLIGHT = 0,
    EDGE_FACE = 1,
    EDGE_SHADOW = 2,
    EDGE_TEXT = 3
};

typedef struct BarRect {
    int32_t left, top, right, bottom;
} BarRect;

// One two-segment line of the sunken frame: MoveTo the first point, LineTo
// the second, LineTo the third, with edgePens[pen].
typedef struct BarFrameLine {
    int pen;
    int32_t x[3];
    int32_t y[3];
} BarFrameLine;

typedef struct BarLayout {
    int32_t split;     // right edge of the navy part, left edge of the white part
    BarRect filled;    // navy, with the label drawn white
    BarRect unfilled;  // white, with the label drawn navy
} BarLayout;

// The number the bar shows: leading white space, an optional sign, then the
// decimal digits up to the first other byte; 0 without digits. Values past
// the 32-bit range stop at its ends.
int32_t BarTextValue(const char* text);

// Turn the control text held in `label` (a BAR_LABEL_SIZE buffer) into the
// label: the text, cut to BAR_TEXT_LIMIT - 1 bytes, and " %". Returns the
// label's length.
int BarMakeLabel(char* label);

// The four lines of a sunken frame around (left, top, right, bottom), in
// drawing order: shadow top-left outside, button-text top-left inside,
// highlight bottom-right outside, face bottom-right inside.
void SunkenFrameLines(const BarRect* frame, BarFrameLine lines[4]);

// The split and the two parts for a control of width w and height h showing
// the number n. The split is n percent of w - 2, kept within the inner area
// (2 .. w - 2).
void BarLayoutFor(int32_t w, int32_t h, int32_t n, BarLayout* out);

// The label's top-left corner for a text extent of cx by cy: centred on the
// span 0 .. w - 2 and 0 .. h - 2, each division truncating toward zero.
void BarLabelOrigin(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t* x, int32_t* y);

#endif
