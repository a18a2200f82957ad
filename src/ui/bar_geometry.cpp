// SPDX-License-Identifier: Zlib
// The progress bar's layout arithmetic.
#include "ui/bar_geometry.h"

static int IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int32_t BarTextValue(const char* text) {
    const char* p = text;
    while (IsBlank(*p)) ++p;
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Accumulate toward the sign so that INT32_MIN is reachable; stop at the
    // range's end instead of overflowing.
    int32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int32_t digit = *p - '0';
        if (negative) {
            if (n < (INT32_MIN + digit) / 10) return INT32_MIN;
            n = n * 10 - digit;
        } else {
            if (n > (INT32_MAX - digit) / 10) return INT32_MAX;
            n = n * 10 + digit;
        }
    }
    return n;
}

int BarMakeLabel(char* label) {
    int n = 0;
    while (n < BAR_TEXT_LIMIT - 1 && label[n] != '\0') ++n;
    label[n] = ' ';
    label[n + 1] = '%';
    label[n + 2] = '\0';
    return n + 2;
}

void SunkenFrameLines(const BarRect* f, BarFrameLine lines[4]) {
    const int32_t l = f->left, t = f->top, r = f->right, b = f->bottom;
    const BarFrameLine table[4] = {
        {EDGE_SHADOW, {l, l, r}, {b, t, t}},
        {EDGE_TEXT, {l + 1, l + 1, r - 1}, {b - 1, t + 1, t + 1}},
        {EDGE_HIGHLIGHT, {l, r, r}, {b, b, t}},
        {EDGE_FACE, {l + 1, r - 1, r - 1}, {b - 1, b - 1, t}},
    };
    for (int i = 0; i < 4; ++i) lines[i] = table[i];
}

void BarLayoutFor(int32_t w, int32_t h, int32_t n, BarLayout* out) {
    // 64-bit so that no text can overflow the product; the bar's own texts
    // (-1 .. 100) give the same split as 32-bit arithmetic.
    int64_t split = (int64_t)n * (w - 2) / 100;
    if (split < 2) split = 2;
    if (split > w - 2) split = w - 2;
    out->split = (int32_t)split;
    out->filled.left = 2;
    out->filled.top = 2;
    out->filled.right = out->split;
    out->filled.bottom = h - 2;
    out->unfilled = out->filled;
    out->unfilled.left = out->split;
    out->unfilled.right = w - 2;
}

void BarLabelOrigin(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t* x, int32_t* y) {
    *x = ((w - 2) - cx) / 2;
    *y = ((h - 2) - cy) / 2;
}
