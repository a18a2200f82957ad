// Bounded formatting of the string table's texts, whose only placeholders
// are %s (a text) and %d (a signed decimal number).
#ifndef SFX_FORMAT_H
#define SFX_FORMAT_H

#include <stddef.h>

// Copy `format` into `out` (`size` bytes, always terminated), putting `text`
// in place of each %s and `number` in place of each %d; every other byte,
// other % sequences included, is copied as it is, and the inserted text is
// never read as a format. Returns 1, or 0 when the result had to be cut.
int FormatText(char* out, size_t size, const char* format, const char* text, long number);

#endif
