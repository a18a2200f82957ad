// SPDX-License-Identifier: Zlib
// Small operations on path texts in the ANSI code page, which may be a
// double-byte code page: they step character by character by the steps `cp`
// and never take the trail byte of a double-byte character for a separator.
#ifndef SFX_PATH_HELPERS_H
#define SFX_PATH_HELPERS_H

#include "base/code_page.h"

// Split `path` at its last single-byte `separator`: `dirPart` gets the text up
// to and including it, `rest` what follows. Without a find (the first
// character is examined only when it is also the last) dirPart is empty and
// rest is the whole path. Both outputs need room for a copy of the path.
void SplitAtLastSeparator(const CodePageSteps* cp, const char* path, char* dirPart, char* rest, char separator);

// Byte offset of the n-th single-byte `separator` in `text`; 0 when there is
// none (and for a separator at offset 0, and for n below 1).
int NthSeparatorOffset(const CodePageSteps* cp, const char* text, char separator, int n);

// Append a backslash unless the path is empty or ends with a single-byte
// backslash. Needs room for one more byte.
void EnsureTrailingBackslash(const CodePageSteps* cp, char* path);

// Remove one final single-byte backslash.
void StripTrailingBackslash(const CodePageSteps* cp, char* path);

// True when the last character is single-byte and equals `ch`.
int EndsWithChar(const CodePageSteps* cp, const char* text, char ch);

// Compose a + b + c into `out` (PATH_BUFFER_SIZE bytes). 0, with `out`
// emptied, when the text would not fit 259 bytes: a path is refused, never
// cut into another one.
int JoinPath(char* out, const char* a, const char* b, const char* c);

// Raise the bytes "a" to "z" to capitals; every other byte, accented letters
// and both bytes of a double-byte character of the code page, stays.
void UpperCaseAsciiLetters(const CodePageSteps* cp, char* s);

#endif
