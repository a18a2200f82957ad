// Stepping through text in the system's ANSI code page, which may be a
// double-byte code page: the three operations the ground floor's text rules
// need (path helpers, upper-casing, name checks).
//
// They are declared here, below the OS seam, and defined by it
// (src/platform/code_page.cpp): each one calls the seam's entry in force, so
// a build or a test that chooses another code page changes these as well.
#ifndef SFX_CODE_PAGE_H
#define SFX_CODE_PAGE_H

#ifdef __cplusplus
extern "C" {
#endif

// True when `byte` starts a double-byte character (IsDBCSLeadByte).
int CodePageIsLeadByte(unsigned char byte);
// The next character after `p` (CharNextA): `p` itself at the terminator.
const char* CodePageNext(const char* p);
// The character before `p`, stepping from `start` (CharPrevA).
const char* CodePagePrev(const char* start, const char* p);

#ifdef __cplusplus
}
#endif

#endif
