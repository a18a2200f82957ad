// SPDX-License-Identifier: Zlib
// Code-page stepping: the single-byte steps, and the rule for a lead-byte test.
#include "base/code_page.h"

const char* StepNext(const char* p, LeadByteTest isLead) {
    if (*p == '\0') return p;
    // A lead byte right before the terminator counts as one character, so the step cannot jump
    // past the end of the text.
    if (isLead((unsigned char)*p) && p[1] != '\0') return p + 2;
    return p + 1;
}

const char* StepPrev(const char* start, const char* p, LeadByteTest isLead) {
    if (p <= start) return start;
    const char* q = start;
    // Walks forward because a trail byte may itself have a lead byte's value; a p inside a
    // double-byte character yields that character's start.
    for (;;) {
        const char* next = StepNext(q, isLead);
        if (next >= p || next == q) return q;
        q = next;
    }
}

static int NoLeadByte(unsigned char byte) {
    (void)byte;
    return 0;
}
static const char* SingleByteNext(const char* p) { return StepNext(p, NoLeadByte); }
static const char* SingleBytePrev(const char* start, const char* p) { return StepPrev(start, p, NoLeadByte); }

constexpr CodePageSteps kSingleByteSteps = {NoLeadByte, SingleByteNext, SingleBytePrev};
