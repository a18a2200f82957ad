// SPDX-License-Identifier: Zlib
// The payload record stream: records appended to the program image, each one
// packaged file as a stored path, a DOS date and time and a one-member ZIP
// archive. Both readers (the extraction and the clean-up pass) read a record
// through these two calls, so a record refused by one is refused by the other.
//
// Format notes (integers little-endian):
//   0      4  nameLength   signed, 1..260
//   4      n  name         scrambled, restarted at position 0
//   4+n    4  dosDateTime  low half the DOS date, high half the DOS time
//   8+n    4  dataSize     signed, 1 and up
//   12+n   m  data         a complete ZIP archive
// The header is consumed in two halves: the reader acts on the name before it
// reads the date and the size.
#ifndef SFX_RECORD_H
#define SFX_RECORD_H

#include <stdint.h>

#include "base/extract_result.h"
#include "base/sizes.h"
#include "platform/platform.h"

enum {
    RECORD_NAME_MAX = 260,
    RECORD_HEADER_FIXED = 12,  // nameLength, dosDateTime and dataSize
    COPY_BLOCK_SIZE = 8192     // the block of the copy and of the progress count
};

typedef struct PayloadRecord {
    int32_t nameLength;
    char name[RECORD_NAME_MAX + 1];       // descrambled and terminated
    char dirPart[RECORD_NAME_MAX + 1];    // up to and including the last backslash
    char fileName[RECORD_NAME_MAX + 1];   // after the last backslash
    char relativeDir[RECORD_NAME_MAX + 1];// dirPart without the prefix's length
    uint32_t dosDateTime;
    int32_t dataSize;
} PayloadRecord;

// The readers read `f` through `os`, and step names by its code page.
//
// Read nameLength and name, descramble the name and derive the directory
// part, file name and relative directory. Results: EXTRACT_READ_ERROR when a
// field cannot be read whole; EXTRACT_BAD_RECORD when the length is outside
// 1..260, when the directory part is shorter than the prefix text, when a
// derived name is unsafe (RecordNameIsSafe) or when a path built from it
// below `workDir` would not fit 259 bytes.
ExtractResult ReadRecordNameWith(const Platform* os, const unsigned char* key, PlatformFile* f,
                                 const char* pathPrefix, const char* workDir, PayloadRecord* r);
ExtractResult ReadRecordName(const Platform* os, PlatformFile* f, const char* pathPrefix, const char* workDir,
                             PayloadRecord* r);

// Read dosDateTime and dataSize: EXTRACT_READ_ERROR when short,
// EXTRACT_BAD_RECORD for a size below 1.
ExtractResult ReadRecordTail(const Platform* os, PlatformFile* f, PayloadRecord* r);

// The writer's side of the two reads: a record's header, everything before
// its data, into `out` (RECORD_HEADER_FIXED + nameLength bytes): nameLength,
// the `nameLength` bytes of `name` scrambled with `key` (position count from
// 0), dosDateTime and dataSize. Returns the bytes written. The values are
// written as given; the readers' limits are the caller's to keep.
uint32_t EncodeRecordHeaderWith(const unsigned char* key, const char* name, uint32_t nameLength,
                                uint32_t dosDateTime, int32_t dataSize, unsigned char* out);

// Derive dirPart, fileName and relativeDir from r->name and check them; the
// part of ReadRecordName after the reads, the names stepped by `cp`.
ExtractResult DeriveRecordPaths(const CodePageSteps* cp, const char* pathPrefix, const char* workDir,
                                PayloadRecord* r);

// Blocks of 8192 bytes a data size takes, rounded up.
int32_t BlockCount(int32_t dataSize);

// Read exactly n bytes; 1 when all arrived.
int ReadExact(const Platform* os, PlatformFile* f, void* buf, uint32_t n);

#endif
