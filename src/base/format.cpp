// SPDX-License-Identifier: Zlib
// A formatter for two placeholders, so that no text from a package or the
// command line ever reaches a printf-style format; and a bounded copy.
#include "base/format.h"

#include <string.h>

static int Append(char* out, size_t size, size_t* pos, const char* s, size_t n) {
    // Callers keep size at least 1 and pos at most size - 1, so this cannot wrap and a byte stays
    // free for the terminator. Once a text is cut, room is 0 and later appends write nothing.
    size_t room = size - 1 - *pos;
    int fits = n <= room;
    if (!fits) n = room;
    memcpy(out + *pos, s, n);
    *pos += n;
    return fits;
}

int FormatText(char* out, size_t size, const char* format, const char* text, long number) {
    if (size == 0) return 0;
    size_t pos = 0;
    int fits = 1;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            const char* t = text ? text : "";
            fits &= Append(out, size, &pos, t, strlen(t));
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            char digits[24];
            int n = 0;
            // Negating as unsigned keeps the most negative long from overflowing.
            unsigned long v = number < 0 ? 0UL - (unsigned long)number : (unsigned long)number;
            // Digits come out lowest first, and zero still yields one: -42 is stored as "24-",
            // then reversed.
            do digits[n++] = (char)('0' + v % 10); while ((v /= 10) != 0);
            if (number < 0) digits[n++] = '-';
            char forward[24];
            for (int i = 0; i < n; ++i) forward[i] = digits[n - 1 - i];
            fits &= Append(out, size, &pos, forward, (size_t)n);
            ++p;
        } else {
            fits &= Append(out, size, &pos, p, 1);
        }
    }
    out[pos] = '\0';
    return fits;
}

int CopyText(char* out, size_t size, const char* text) {
    size_t n = strlen(text);
    // Equality is refused too, since the terminator needs a byte: "abc" requires size 4.
    if (n >= size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    memcpy(out, text, n + 1);
    return 1;
}
