// SPDX-License-Identifier: Zlib
// Stepping through text in the system's ANSI code page, which may be a
// double-byte code page: the three operations the ground floor's text rules
// need (path helpers, upper-casing, name checks).
//
// Which bytes start a double-byte character is the system's to say, so the
// steps come with the OS seam's table (platform/platform.h): the stub's
// table holds the system's own calls, the native one the steps of the code
// page a test or sfxpack chooses. Every text rule that steps takes them as
// its first argument (`cp`). The rule of stepping by a lead-byte test, for
// the seams that have no such calls, is here too.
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

// A single-byte code page such as 1252: every byte a character.
extern const CodePageSteps kSingleByteSteps;
// The steps of a code page the native seams offer (code_page_native.cpp,
// not in the stub), by the rule: 932
// (Shift-JIS, lead bytes 0x81-0x9F and 0xE0-0xFC); any other number the
// single-byte steps.
CodePageSteps CodePageStepsOf(int codePageNumber);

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
