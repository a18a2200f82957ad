// SPDX-License-Identifier: Zlib
// Whether a stored name can lead out of the work directory.
#include "base/name_safety.h"

#include <stddef.h>
#include <string.h>

#include "base/ascii.h"
#include "base/code_page.h"

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices, not files, whatever
// extension follows them and whatever trailing blanks or dots.
static int IsDeviceName(const char* start, size_t len) {
    size_t base = 0;
    while (base < len && start[base] != '.') ++base;
    while (base > 0 && (start[base - 1] == ' ')) --base;
    char up[5] = {0};
    if (base < 3 || base > 4) return 0;
    for (size_t i = 0; i < base; ++i) up[i] = (char)AsciiUpper((unsigned char)start[i]);
    if (base == 3)
        return !strcmp(up, "CON") || !strcmp(up, "PRN") || !strcmp(up, "AUX") || !strcmp(up, "NUL");
    return (!memcmp(up, "COM", 3) || !memcmp(up, "LPT", 3)) && up[3] >= '1' && up[3] <= '9';
}

// One path component (no backslash inside) is acceptable when it is not
// empty, not made of dots and blanks only (Windows strips trailing dots and
// blanks, so "..." and ". ." would climb like ".."), and names no device.
static int ComponentIsSafe(const char* start, size_t len) {
    if (len == 0) return 0;
    int onlyDotsAndBlanks = 1;
    for (size_t i = 0; i < len; ++i)
        if (start[i] != '.' && start[i] != ' ') onlyDotsAndBlanks = 0;
    if (onlyDotsAndBlanks) return 0;
    return !IsDeviceName(start, len);
}

// Walk `text` by characters, checking every backslash-separated component.
// A trailing backslash ends the last component (directory parts end so).
static int PathIsSafe(const CodePageSteps* cp, const char* text, int mayBeEmpty) {
    if (*text == '\0') return mayBeEmpty;
    const char* componentStart = text;
    const char* p = text;
    for (;;) {
        unsigned char c = (unsigned char)*p;
        int single = !cp->isLeadByte(c);
        if (c == '\0' || (single && c == '\\')) {
            size_t len = (size_t)(p - componentStart);
            // The only allowed empty component is the one after a final
            // backslash.
            if (!(c == '\0' && len == 0 && p != text)) {
                if (!ComponentIsSafe(componentStart, len)) return 0;
            }
            if (c == '\0') return 1;
            componentStart = p + 1;
            ++p;
            continue;
        }
        const char* next = cp->next(p);
        if (next == p) return 0;
        p = next;
    }
}

// Bytes that change what a path means wherever they stand: a slash is a
// separator to Windows, a colon names a drive or a stream. They are looked
// for in every byte, trail bytes included, and a lead byte must be followed
// by a real trail byte (0x40 and above in every double-byte code page):
// a lead byte before a colon or a dot must not hide it from the checks while
// the file system sees it.
static int BytesAreSafe(const CodePageSteps* cp, const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p == '/' || *p == ':') return 0;
        if (cp->isLeadByte(*p)) {
            if (p[1] < 0x40) return 0;
            ++p;
        }
    }
    return 1;
}

int RecordNameIsSafe(const CodePageSteps* cp, const char* relativeDir, const char* fileName) {
    if (*fileName == '\0') return 0;
    if (!BytesAreSafe(cp, relativeDir) || !BytesAreSafe(cp, fileName)) return 0;
    if (!PathIsSafe(cp, relativeDir, 1)) return 0;
    if (!PathIsSafe(cp, fileName, 0)) return 0;
    // A file name with a trailing backslash cannot arise from the split.
    return 1;
}
