// Stepping through text in a code page with double-byte characters, as
// CharNextA and CharPrevA do, for the seams that have no such calls: the
// native build's and the Windows build of sfxpack, which reads packages in a
// code page that need not be its own.
#ifndef SFX_CODE_PAGE_STEPS_H
#define SFX_CODE_PAGE_STEPS_H

typedef int (*LeadByteTest)(unsigned char byte);

// The lead bytes of code page 932 (Shift-JIS): 0x81-0x9F and 0xE0-0xFC.
int IsCp932LeadByte(unsigned char byte);

// The next character: a lead byte and the byte after it make one, unless
// that byte is the terminator; the terminator itself does not move.
const char* StepNext(const char* p, LeadByteTest isLead);

// The character before `p`, found by stepping from `start`; `start` itself
// when `p` is at or before it.
const char* StepPrev(const char* start, const char* p, LeadByteTest isLead);

#endif
