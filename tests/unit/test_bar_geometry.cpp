// SPDX-License-Identifier: Zlib
// The bar's layout: the number read from the control text, the label, the
// split between the navy and white parts, the label's place and the sunken
// frame, checked pixel by pixel against the frame's colour table.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ui/bar_geometry.h"

namespace {

// Checks the bar's arithmetic against hand-written tables, first piece by piece and then as a
// painted picture. Text becomes a number or a label, and the control's size and the number become
// a split column and two rectangles. The last test joins these: Rasterise paints the frame lines
// and both parts into a grid, while Expected derives each pixel's colour from its coordinates and
// a split given in the table, so the two sides share no layout code.
TEST(BarGeometry, NumberFromText) {
    struct Case {
        const char* text;
        int32_t n;
    } cases[] = {
        {"50", 50}, {"0", 0}, {"100", 100}, {"-1", -1},
        {"", 0}, {"abc", 0}, {"- 5", 0}, {"+7", 7},
        {" \t\n42x", 42}, {"12 34", 12},
        {"-2147483648", INT32_MIN}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    // Leading white space is skipped, then one sign and the digits up to the first other character
    // count. "- 5" gives 0 because the sign must touch the digits, and a number out of range is
    // held at the nearer int32_t limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(BarTextValue(c.text), c.n);
    }
}

TEST(BarGeometry, LabelRepeatsTheTextWithPercent) {
    const std::string longest(BAR_TEXT_LIMIT - 1, '7');
    struct Case {
        const char* name;
        std::string text, label;
    } cases[] = {
        {"number", "50", "50 %"},
        {"empty", "", " %"},
        {"negative keeps its sign", "-3", "-3 %"},
        {"longest text the read gives", longest, longest + " %"},
        {"longer text is cut to the read limit", longest + "999", longest + " %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The label is made in place, in the buffer that holds the text. The spare bytes take the
        // row that starts out three characters too long, and the X filling makes a missing
        // terminator show up as extra characters.
        char label[BAR_LABEL_SIZE + 8];
        memset(label, 'X', sizeof label);
        memcpy(label, c.text.c_str(), c.text.size() + 1);
        EXPECT_EQ(BarMakeLabel(label), (int)c.label.size());
        EXPECT_EQ(std::string(label), c.label);
        EXPECT_LE(c.label.size() + 1, (size_t)BAR_LABEL_SIZE);
    }
}

// Every row fits (w - 2) * n / 100, truncated and then held between 2 and w - 2. For w 218 and n
// 99 that is 216 * 99 / 100 = 213.84, so 213. With INT32_MAX the product no longer fits 32 bits.
TEST(BarGeometry, SplitAndParts) {
    struct Case {
        const char* name;
        int32_t w, n, split;
    } cases[] = {
        {"50 of 218", 218, 50, 108},
        {"0 raised to the inner edge", 218, 0, 2},
        {"1 of 218 truncates to 2", 218, 1, 2},
        {"3 of 218", 218, 3, 6},
        {"99 of 218", 218, 99, 213},
        {"100 fills the inner area", 218, 100, 216},
        {"above 100 held at the right edge", 218, 150, 216},
        {"negative draws like 0", 218, -1, 2},
        {"huge value does not overflow", 218, INT32_MAX, 216},
        {"huge negative does not overflow", 218, INT32_MIN, 2},
        {"small control", 8, 50, 3},
    };
    const int32_t h = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarLayout bar;
        BarLayoutFor(c.w, h, c.n, &bar);
        EXPECT_EQ(bar.split, c.split);
        EXPECT_EQ(bar.filled.left, 2);
        EXPECT_EQ(bar.filled.right, c.split);
        // Right edges are excluded, so starting white at the split leaves neither a gap nor an
        // overlap.
        EXPECT_EQ(bar.unfilled.left, c.split);
        EXPECT_EQ(bar.unfilled.right, c.w - 2);
        for (const BarRect* r : {&bar.filled, &bar.unfilled}) {
            EXPECT_EQ(r->top, 2);
            EXPECT_EQ(r->bottom, h - 2);
        }
    }
}

// The rows fit (w - 2 - cx) / 2 across and (h - 2 - cy) / 2 down: 218 and 30 give 186 / 2 = 93.
// For the wide label -7 / 2 must be -3; rounding down would give -4.
TEST(BarGeometry, LabelOriginIsCentredOnTheSpanBeforeTheFrame) {
    struct Case {
        const char* name;
        int32_t w, h, cx, cy, x, y;
    } cases[] = {
        {"even remainder", 218, 20, 30, 14, 93, 2},
        {"odd remainder truncates", 218, 21, 31, 14, 92, 2},
        // A label wider than the bar starts left of it, truncated toward 0.
        {"wider than the bar", 20, 10, 25, 13, -3, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t x = 0, y = 0;
        BarLabelOrigin(c.w, c.h, c.cx, c.cy, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// What a pixel of the control ends up as.
enum Paint { NONE = -1, NAVY = 10, WHITE = 11 };

// Paint the frame lines and the two parts the way LineTo (start included, end
// excluded) and FillRect (right and bottom excluded) do.
std::vector<int> Rasterise(int32_t w, int32_t h, int32_t n) {
    std::vector<int> px((size_t)(w * h), NONE);
    // ASSERT_TRUE needs a function returning void, which Rasterise is not, so the check sits in
    // this lambda. A pixel outside is reported and skipped, not written beyond the vector.
    auto put = [&](int32_t x, int32_t y, int v) {
        ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << "outside: " << x << "," << y;
        px[(size_t)(y * w + x)] = v;
    };
    // The frame takes the last column and row themselves, not the ones after them: 218 by 20 gives
    // 217 and 19.
    BarRect frame = {0, 0, w - 1, h - 1};
    BarFrameLine lines[4];
    SunkenFrameLines(&frame, lines);
    for (const BarFrameLine& line : lines) {
        // Three points make two segments. The corner is painted as the start of the second one,
        // and the final point is left out.
        for (int s = 0; s < 2; ++s) {
            int32_t x = line.x[s], y = line.y[s];
            const int32_t ex = line.x[s + 1], ey = line.y[s + 1];
            EXPECT_TRUE(x == ex || y == ey) << "frame lines are horizontal or vertical";
            const int32_t dx = (ex > x) - (ex < x), dy = (ey > y) - (ey < y);
            for (; x != ex || y != ey; x += dx, y += dy) put(x, y, line.pen);
        }
    }
    BarLayout bar;
    BarLayoutFor(w, h, n, &bar);
    // The parts are painted after the frame, so a part reaching into the border overwrites a frame
    // colour and fails the comparison.
    for (auto part : {std::make_pair(bar.filled, NAVY), std::make_pair(bar.unfilled, WHITE)})
        for (int32_t y = part.first.top; y < part.first.bottom; ++y)
            for (int32_t x = part.first.left; x < part.first.right; ++x) put(x, y, part.second);
    return px;
}

// The frame's colour table, written out on its own.
int Expected(int32_t w, int32_t h, int32_t split, int32_t x, int32_t y) {
    // The order of these tests settles the corners: the top right pixel stays unpainted, and the
    // bottom left one is highlight because the bottom row is tested before the left column.
    if (y == 0) return x <= w - 2 ? (int)EDGE_SHADOW : (int)NONE;
    if (y == h - 1) return EDGE_HIGHLIGHT;
    if (x == 0) return EDGE_SHADOW;
    if (x == w - 1) return EDGE_HIGHLIGHT;
    if (y == 1) return x <= w - 3 ? EDGE_TEXT : EDGE_FACE;
    if (y == h - 2) return EDGE_FACE;
    if (x == 1) return EDGE_TEXT;
    if (x == w - 2) return EDGE_FACE;
    return x < split ? NAVY : WHITE;
}

TEST(BarGeometry, FrameAndPartsPixelByPixel) {
    // At 4 by 4 both parts run from 2 to 2 and are empty, so only the frame is seen. At 10 by 6
    // the split is 8 * 50 / 100 = 4: columns 2 and 3 are navy, 4 to 7 white.
    struct Case {
        const char* name;
        int32_t w, h, n, split;
    } cases[] = {
        {"smallest control, empty text", 4, 4, 0, 2},
        {"small control half full", 10, 6, 50, 4},
        {"0: all white", 12, 7, 0, 2},
        {"100: all navy", 12, 7, 100, 10},
        {"the dialog's bar at 50", 218, 20, 50, 108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> px = Rasterise(c.w, c.h, c.n);
        int wrong = 0;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                const int want = Expected(c.w, c.h, c.split, x, y);
                const int got = px[(size_t)(y * c.w + x)];
                // Every mismatch is counted, but only the first five are printed, so a shifted
                // frame does not flood the log.
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << ", want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
