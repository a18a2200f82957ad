// SPDX-License-Identifier: Zlib
// The one way a letter is raised: "a" to "z" become "A" to "Z", every other
// value (accented letters, code units above 0x7F) stays. Names compared
// without regard to case (devices, drives, the follow-on command's word,
// resource names) are raised through it; text in a double-byte code page
// is walked by its callers, which leave trail bytes alone.
#ifndef SFX_ASCII_H
#define SFX_ASCII_H

static inline int AsciiUpper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

#endif
