// SPDX-License-Identifier: Zlib
// The progress counters and the arithmetic that turns them into the overall
// percentage shown on the bar.
#ifndef SFX_PROGRESS_H
#define SFX_PROGRESS_H

#include <stdint.h>

// WM_USER + 100: the archive reader's per-member percentage.
enum { WM_ARCHIVE_PROGRESS = 1124 };

typedef struct ProgressState {
    int32_t blocksDone;         // 8192-byte blocks copied so far, all records
    int32_t totalBlocks;        // the descriptor's block total (at least 1)
    int32_t recordStartPercent; // blocksDone * 100 / totalBlocks before the record
    int32_t recordEndPercent;   // (blocksDone + record blocks) * 100 / totalBlocks
    int32_t lastShownPercent;   // last value written to the bar; never reset
} ProgressState;

extern ProgressState progressState;

// The overall percentage for `ratio` percent of the current member done.
// Copying a record moves the bar through the first third of its share and
// decompressing it through the other two thirds, each third truncated on its
// own (signed 32-bit, truncating divisions, in this order).
int32_t OverallPercent(const ProgressState* s, int32_t ratio);

// The bar's update rule: compute the overall percentage and, when it differs
// from lastShownPercent, store it there and return 1 (the bar's text must be
// set and the bar redrawn); return 0 and change nothing otherwise.
int UpdateShownPercent(ProgressState* s, int32_t ratio);

// Set the two record percentages before a record's first block.
void BeginRecordProgress(ProgressState* s, int32_t recordBlocks);

#endif
