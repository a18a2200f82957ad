// SPDX-License-Identifier: Zlib
// Progress arithmetic, shared by the stub's bar and the tests.
#include "ui/progress.h"

// Turns block counts and a member's ratio into one percentage for the whole run.
// BeginRecordProgress must set a record's range before UpdateShownPercent is called for it.
ProgressState progressState;

int32_t OverallPercent(const ProgressState* s, int32_t ratio) {
    int32_t span = ((s->recordEndPercent - s->recordStartPercent) * 2) / 3;
    int32_t decompressed = (ratio * span) / 100;
    int32_t copied = (s->blocksDone * 100) / s->totalBlocks;
    // For a record from 20 to 50, ratio 50 gives 10 and all its blocks copied add 30 / 3 = 10, so
    // the result is 40.
    int32_t copyShare = (copied - s->recordStartPercent) / 3;
    return s->recordStartPercent + decompressed + copyShare;
}

int UpdateShownPercent(ProgressState* s, int32_t ratio) {
    int32_t overall = OverallPercent(s, ratio);
    if (overall == s->lastShownPercent) return 0;
    s->lastShownPercent = overall;
    return 1;
}

void BeginRecordProgress(ProgressState* s, int32_t recordBlocks) {
    s->recordStartPercent = s->blocksDone * 100 / s->totalBlocks;
    s->recordEndPercent = (s->blocksDone + recordBlocks) * 100 / s->totalBlocks;
}
