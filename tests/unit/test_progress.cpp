// SPDX-License-Identifier: Zlib
// The overall percentage on the bar: copying a record fills the first third
// of its share, decompressing it the other two, and the bar's text changes
// only when the number does.
#include <gtest/gtest.h>

#include <string.h>

#include "ui/progress.h"

namespace {

ProgressState Package(int32_t totalBlocks) {
    ProgressState s = {};
    s.totalBlocks = totalBlocks;
    return s;
}

struct Step {
    const char* name;
    int32_t blocksDone;  // after the block copy of this step
    int32_t ratio;       // the member's percentage passed with the update
    int32_t shown;
};

// A package of 10 blocks whose first record has 4 blocks: its share runs
// from 0 to 40, and the bar shows each third truncated on its own.
TEST(Progress, WorkedExampleThroughOneRecord) {
    ProgressState s = Package(10);
    BeginRecordProgress(&s, 4);
    ASSERT_EQ(s.recordStartPercent, 0);
    ASSERT_EQ(s.recordEndPercent, 40);
    const Step steps[] = {
        {"after block 1", 1, 0, 3},
        {"after block 2", 2, 0, 6},
        {"after block 3", 3, 0, 10},
        {"after block 4", 4, 0, 13},
        {"member reports -1 (no compressed bytes)", 4, -1, 13},
        {"member half done", 4, 50, 26},
        {"member done: 39, not 40", 4, 100, 39},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        s.blocksDone = step.blocksDone;
        EXPECT_EQ(OverallPercent(&s, step.ratio), step.shown);
    }
    BeginRecordProgress(&s, 6);
    EXPECT_EQ(s.recordStartPercent, 40);
    EXPECT_EQ(s.recordEndPercent, 100);
    EXPECT_EQ(OverallPercent(&s, 0), 40);
}

TEST(Progress, EdgesOfTheArithmetic) {
    struct Case {
        const char* name;
        int32_t totalBlocks, blocksBefore, recordBlocks, ratio, shown;
    } cases[] = {
        // A last record from 95 to 100: 95 + 3 + 1, and nothing sets 100.
        {"last record 95..100 ends at 99", 20, 19, 1, 100, 99},
        // The widest share (span 66): -66 / 100 must truncate to 0, not -1.
        {"ratio -1 over the widest share adds nothing", 1, 0, 1, -1, 33},
        {"one-block package, member done", 1, 0, 1, 100, 99},
        // Shares that are not multiples of 3 lose their remainders.
        {"share 0..50 of 2 blocks, member half done", 2, 0, 1, 50, 16 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressState s = Package(c.totalBlocks);
        s.blocksDone = c.blocksBefore;
        BeginRecordProgress(&s, c.recordBlocks);
        s.blocksDone += c.recordBlocks;
        EXPECT_EQ(OverallPercent(&s, c.ratio), c.shown);
    }
}

// The record loop's own 100 after the archive's 100, a repeated call and the
// first blocks of a large package (still 0, the template's text) must leave
// the bar alone; only a new number is stored and asks for a redraw.
TEST(Progress, BarChangesOnlyWhenTheNumberDoes) {
    ProgressState s = Package(1000);
    BeginRecordProgress(&s, 1000);
    s.blocksDone = 1;
    EXPECT_EQ(UpdateShownPercent(&s, 0), 0) << "0 is what the bar already shows";
    EXPECT_EQ(s.lastShownPercent, 0);

    s.blocksDone = 1000;
    EXPECT_EQ(UpdateShownPercent(&s, 0), 1);
    EXPECT_EQ(s.lastShownPercent, 33);
    EXPECT_EQ(UpdateShownPercent(&s, 0), 0) << "unchanged counters";
    EXPECT_EQ(s.lastShownPercent, 33);

    EXPECT_EQ(UpdateShownPercent(&s, 100), 1) << "archive reports 100";
    EXPECT_EQ(s.lastShownPercent, 99);
    const ProgressState before = s;
    EXPECT_EQ(UpdateShownPercent(&s, 100), 0) << "record loop's own 100";
    EXPECT_EQ(0, memcmp(&before, &s, sizeof s));
}

}  // namespace
