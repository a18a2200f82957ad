// Reading payload record headers, shared by the extraction and the clean-up.
#include "package/record.h"

#include <string.h>

#include "extract/path_helpers.h"
#include "package/descriptor.h"
#include "run/texts.h"

int ReadExact(PlatformFile* f, void* buf, uint32_t n) {
    unsigned char* p = (unsigned char*)buf;
    while (n > 0) {
        int32_t got = platform.readFile(f, p, n);
        if (got <= 0) return 0;
        p += got;
        n -= (uint32_t)got;
    }
    return 1;
}

int32_t BlockCount(int32_t dataSize) {
    int32_t blocks = dataSize / COPY_BLOCK_SIZE;
    if (blocks * COPY_BLOCK_SIZE < dataSize) ++blocks;
    return blocks;
}

static int AsciiUpper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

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
static int PathIsSafe(const char* text, int mayBeEmpty) {
    if (*text == '\0') return mayBeEmpty;
    const char* componentStart = text;
    const char* p = text;
    for (;;) {
        unsigned char c = (unsigned char)*p;
        int single = !platform.isLeadByte(c);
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
        const char* next = platform.charNext(p);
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
static int BytesAreSafe(const char* text) {
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p == '/' || *p == ':') return 0;
        if (platform.isLeadByte(*p)) {
            if (p[1] < 0x40) return 0;
            ++p;
        }
    }
    return 1;
}

int RecordNameIsSafe(const char* relativeDir, const char* fileName) {
    if (*fileName == '\0') return 0;
    if (!BytesAreSafe(relativeDir) || !BytesAreSafe(fileName)) return 0;
    if (!PathIsSafe(relativeDir, 1)) return 0;
    if (!PathIsSafe(fileName, 0)) return 0;
    // A file name with a trailing backslash cannot arise from the split.
    return 1;
}

ExtractResult DeriveRecordPaths(const char* pathPrefix, const char* workDir, PayloadRecord* r) {
    SplitAtLastSeparator(r->name, r->dirPart, r->fileName, '\\');
    size_t prefixLength = strlen(pathPrefix);
    size_t dirLength = strlen(r->dirPart);
    // A directory part shorter than the prefix has no relative directory:
    // the package is not what its builder said, so the record is refused.
    if (dirLength < prefixLength) return EXTRACT_BAD_RECORD;
    // The cut bytes are not compared with the prefix.
    memmove(r->relativeDir, r->dirPart + prefixLength, dirLength - prefixLength + 1);
    if (!RecordNameIsSafe(r->relativeDir, r->fileName)) return EXTRACT_BAD_RECORD;
    // Every path built below the work directory must fit 259 bytes: the
    // target file and the temporary archive (whose name is as long as the
    // probe file's, so the directory probe fits as well).
    size_t base = strlen(workDir) + strlen(r->relativeDir);
    size_t longest = strlen(r->fileName);
    if (longest < sizeof(SFX_TEMP_ARCHIVE_NAME) - 1) longest = sizeof(SFX_TEMP_ARCHIVE_NAME) - 1;
    if (base + longest > PATH_BUFFER_SIZE - 1) return EXTRACT_BAD_RECORD;
    return EXTRACT_OK;
}

ExtractResult ReadRecordNameWith(const unsigned char* key, PlatformFile* f, const char* pathPrefix,
                                 const char* workDir, PayloadRecord* r) {
    unsigned char field[4];
    if (!ReadExact(f, field, 4)) return EXTRACT_READ_ERROR;
    r->nameLength = (int32_t)ReadLE32(field);
    if (r->nameLength < 1 || r->nameLength > RECORD_NAME_MAX) return EXTRACT_BAD_RECORD;
    if (!ReadExact(f, r->name, (uint32_t)r->nameLength)) return EXTRACT_READ_ERROR;
    DescrambleWith(key, (unsigned char*)r->name, r->nameLength);
    r->name[r->nameLength] = '\0';
    return DeriveRecordPaths(pathPrefix, workDir, r);
}

ExtractResult ReadRecordName(PlatformFile* f, const char* pathPrefix, const char* workDir,
                             PayloadRecord* r) {
    return ReadRecordNameWith(scrambleKey, f, pathPrefix, workDir, r);
}

ExtractResult ReadRecordTail(PlatformFile* f, PayloadRecord* r) {
    unsigned char field[4];
    if (!ReadExact(f, field, 4)) return EXTRACT_READ_ERROR;
    r->dosDateTime = ReadLE32(field);
    if (!ReadExact(f, field, 4)) return EXTRACT_READ_ERROR;
    r->dataSize = (int32_t)ReadLE32(field);
    if (r->dataSize < 1) return EXTRACT_BAD_RECORD;
    return EXTRACT_OK;
}
