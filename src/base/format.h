// SPDX-License-Identifier: Zlib
// Bounded writes into fixed buffers: the string table's texts, whose only
// placeholders are %s (a text) and %d (a signed decimal number), and plain
// copies.
#ifndef SFX_FORMAT_H
#define SFX_FORMAT_H

#include <stddef.h>

// Copy `format` into `out` (`size` bytes, always terminated), putting `text`
// in place of each %s and `number` in place of each %d; every other byte,
// other % sequences included, is copied as it is, and the inserted text is
// never read as a format. Returns 1, or 0 when the result had to be cut.
int FormatText(char* out, size_t size, const char* format, const char* text, long number);

// Copy `text` into `out` (`size` bytes) when it fits with its terminator and
// return 1; otherwise empty `out` (when it has a byte) and return 0: a text
// is refused, never cut into another one.
int CopyText(char* out, size_t size, const char* text);

#endif
