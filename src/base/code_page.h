// SPDX-License-Identifier: Zlib
// Stepping through text in the system's ANSI code page, which may be a
// double-byte code page: the three operations the ground floor's text rules
// need (path helpers, upper-casing, name checks).
//
// Which bytes start a double-byte character is the system's to say, so the
// steps in force (`codePage`) are handed down by the OS seam: the stub's
// seam gives the system's own calls at the start of the run, the native seam
// the steps of the code page a test or sfxpack chooses. Until then a byte is
// a character, as in code page 1252. The rule of stepping by a lead-byte
// test, for the seams that have no such calls, is here too.
#ifndef SFX_CODE_PAGE_H
#define SFX_CODE_PAGE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CodePageSteps {
    // True when `byte` starts a double-byte character (IsDBCSLeadByte).
    int (*isLeadByte)(unsigned char byte);
    // The next character after `p` (CharNextA): `p` itself at the terminator.
    const char* (*next)(const char* p);
    // The character before `p`, stepping from `start` (CharPrevA).
    const char* (*prev)(const char* start, const char* p);
} CodePageSteps;

// The steps in force; tests and seams assign whole tables.
extern CodePageSteps codePage;
// A single-byte code page such as 1252: every byte a character. In force
// until a seam hands down others.
extern const CodePageSteps kSingleByteSteps;
// The steps of a code page the native seams offer (code_page_native.cpp,
// not in the stub), by the rule: 932
// (Shift-JIS, lead bytes 0x81-0x9F and 0xE0-0xFC); any other number the
// single-byte steps.
CodePageSteps CodePageStepsOf(int codePageNumber);

int CodePageIsLeadByte(unsigned char byte);
const char* CodePageNext(const char* p);
const char* CodePagePrev(const char* start, const char* p);

// The rule: a lead byte and the byte after it make one character, unless
// that byte is the terminator; the terminator itself does not move. The
// character before `p` is found by stepping from `start` (`start` itself
// when `p` is at or before it).
typedef int (*LeadByteTest)(unsigned char byte);
const char* StepNext(const char* p, LeadByteTest isLead);
const char* StepPrev(const char* start, const char* p, LeadByteTest isLead);

#ifdef __cplusplus
}
#endif

#endif
