/*
 * Steps forward through double-byte text; the backward step rescans from the start, because a
 * trail byte cannot be recognised on its own.
 */
#include "platform/code_page_steps.h"

int IsCp932LeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

const char* StepNext(const char* p, LeadByteTest isLead) {
    if (*p == '\0') return p;
    if (isLead((unsigned char)*p) && p[1] != '\0') return p + 2;
    return p + 1;
}

const char* StepPrev(const char* start, const char* p, LeadByteTest isLead) {
    if (p <= start) return start;
    const char* q = start;
    for (;;) {
        const char* next = StepNext(q, isLead);
        // An unmoved step means the terminator came before p.
        if (next >= p || next == q) return q;
        q = next;
    }
}
