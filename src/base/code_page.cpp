// Code-page stepping: the steps in force, and the rule for a lead-byte test.
#include "base/code_page.h"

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

static int IsCp932LeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
static const char* Cp932Next(const char* p) { return StepNext(p, IsCp932LeadByte); }
static const char* Cp932Prev(const char* start, const char* p) { return StepPrev(start, p, IsCp932LeadByte); }

const CodePageSteps kSingleByteSteps = {NoLeadByte, SingleByteNext, SingleBytePrev};
const CodePageSteps kCp932Steps = {IsCp932LeadByte, Cp932Next, Cp932Prev};

CodePageSteps codePage = {NoLeadByte, SingleByteNext, SingleBytePrev};

int CodePageIsLeadByte(unsigned char byte) { return codePage.isLeadByte(byte); }
const char* CodePageNext(const char* p) { return codePage.next(p); }
const char* CodePagePrev(const char* start, const char* p) { return codePage.prev(start, p); }
