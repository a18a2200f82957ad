// SPDX-License-Identifier: Zlib
// Path helpers over the code page's character stepping.
#include "base/path_helpers.h"

#include <string.h>

#include "base/ascii.h"
#include "base/code_page.h"
#include "base/sizes.h"

// The start of the last character of a non-empty text: step from the first
// character until the next step would reach the terminating NUL.
static const char* LastChar(const CodePageSteps* cp, const char* text) {
    const char* p = text;
    for (;;) {
        const char* next = cp->next(p);
        if (next == p || *next == '\0') return p;
        p = next;
    }
}

static int IsSingleByteChar(const CodePageSteps* cp, const char* p) {
    return !cp->isLeadByte((unsigned char)*p);
}

// Every copy is a part of `path`, so each output's room for a copy of the
// path (strlen(path) + 1 bytes) bounds it.
void SplitAtLastSeparator(const CodePageSteps* cp, const char* path, char* dirPart, char* rest, char separator) {
    const size_t length = strlen(path);
    if (length == 0) {
        dirPart[0] = '\0';
        rest[0] = '\0';
        return;
    }
    const char* p = LastChar(cp, path);
    for (;;) {
        if (IsSingleByteChar(cp, p) && *p == separator) {
            size_t i = (size_t)(p - path);
            memcpy(dirPart, path, i + 1);
            dirPart[i + 1] = '\0';
            memcpy(rest, p + 1, length - i);  // the rest and its terminator
            return;
        }
        if (p == path) break;
        p = cp->prev(path, p);
        // The first character is examined only when it is also the last.
        if (p == path) break;
    }
    dirPart[0] = '\0';
    memcpy(rest, path, length + 1);
}

int NthSeparatorOffset(const CodePageSteps* cp, const char* text, char separator, int n) {
    if (n < 1) return 0;
    int count = 0;
    for (const char* p = text; *p != '\0';) {
        if (IsSingleByteChar(cp, p) && *p == separator) {
            if (++count == n) return (int)(p - text);
        }
        const char* next = cp->next(p);
        if (next == p) break;
        p = next;
    }
    return 0;
}

void EnsureTrailingBackslash(const CodePageSteps* cp, char* path) {
    if (*path == '\0') return;
    const char* last = LastChar(cp, path);
    if (IsSingleByteChar(cp, last) && *last == '\\') return;
    size_t n = strlen(path);
    path[n] = '\\';
    path[n + 1] = '\0';
}

void StripTrailingBackslash(const CodePageSteps* cp, char* path) {
    if (*path == '\0') return;
    char* last = (char*)LastChar(cp, path);
    if (IsSingleByteChar(cp, last) && *last == '\\') *last = '\0';
}

int EndsWithChar(const CodePageSteps* cp, const char* text, char ch) {
    if (*text == '\0') return 0;
    const char* last = LastChar(cp, text);
    return IsSingleByteChar(cp, last) && *last == ch;
}

int JoinPath(char* out, const char* a, const char* b, const char* c) {
    size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    if (la + lb + lc > PATH_BUFFER_SIZE - 1) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, a, la);
    memcpy(out + la, b, lb);
    memcpy(out + la + lb, c, lc + 1);
    return 1;
}

void UpperCaseAsciiLetters(const CodePageSteps* cp, char* s) {
    while (*s != '\0') {
        // Both bytes of a double-byte character stay as they are: a trail
        // byte from "a" to "z" is half of another character, not a letter.
        if (cp->isLeadByte((unsigned char)*s) && s[1] != '\0') {
            s += 2;
            continue;
        }
        *s = (char)AsciiUpper(*s);
        ++s;
    }
}
