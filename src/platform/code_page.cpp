// The ground floor's code-page stepping (base/code_page.h), answered by the
// seam's entries in force.
#include "base/code_page.h"

#include "platform/platform.h"

int CodePageIsLeadByte(unsigned char byte) { return platform.isLeadByte(byte); }
const char* CodePageNext(const char* p) { return platform.charNext(p); }
const char* CodePagePrev(const char* start, const char* p) { return platform.charPrev(start, p); }
