// SPDX-License-Identifier: Zlib
// The code pages the native seams offer (every program but the stub, whose
// seam hands down the system's own steps): 932 by the rule, else single-byte.
#include "base/code_page.h"

static int IsCp932LeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
static const char* Cp932Next(const char* p) { return StepNext(p, IsCp932LeadByte); }
static const char* Cp932Prev(const char* start, const char* p) { return StepPrev(start, p, IsCp932LeadByte); }

CodePageSteps CodePageStepsOf(int codePageNumber) {
    if (codePageNumber == 932) return CodePageSteps{IsCp932LeadByte, Cp932Next, Cp932Prev};
    return kSingleByteSteps;
}
