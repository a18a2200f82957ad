// SPDX-License-Identifier: Zlib
// Reading payload record headers, shared by the extraction and the clean-up.
#include "package/record.h"

#include <string.h>

#include "base/little_endian.h"
#include "base/name_safety.h"
#include "base/path_helpers.h"
#include "base/texts.h"
#include "package/descriptor.h"

int ReadExact(const Platform* os, PlatformFile* f, void* buf, uint32_t n) {
    unsigned char* p = (unsigned char*)buf;
    while (n > 0) {
        int32_t got = os->readFile(os, f, p, n);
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

ExtractResult DeriveRecordPaths(const CodePageSteps* cp, const char* pathPrefix, const char* workDir,
                                PayloadRecord* r) {
    SplitAtLastSeparator(cp, r->name, r->dirPart, r->fileName, '\\');
    size_t prefixLength = strlen(pathPrefix);
    size_t dirLength = strlen(r->dirPart);
    // A directory part shorter than the prefix has no relative directory:
    // the package is not what its builder said, so the record is refused.
    if (dirLength < prefixLength) return EXTRACT_BAD_RECORD;
    // The cut bytes are not compared with the prefix.
    memmove(r->relativeDir, r->dirPart + prefixLength, dirLength - prefixLength + 1);
    if (!RecordNameIsSafe(cp, r->relativeDir, r->fileName)) return EXTRACT_BAD_RECORD;
    // Every path built below the work directory must fit 259 bytes: the
    // target file and the temporary archive (whose name is as long as the
    // probe file's, so the directory probe fits as well).
    size_t base = strlen(workDir) + strlen(r->relativeDir);
    size_t longest = strlen(r->fileName);
    if (longest < sizeof(SFX_TEMP_ARCHIVE_NAME) - 1) longest = sizeof(SFX_TEMP_ARCHIVE_NAME) - 1;
    if (base + longest > PATH_BUFFER_SIZE - 1) return EXTRACT_BAD_RECORD;
    return EXTRACT_OK;
}

ExtractResult ReadRecordNameWith(const Platform* os, const unsigned char* key, PlatformFile* f,
                                 const char* pathPrefix, const char* workDir, PayloadRecord* r) {
    unsigned char field[4];
    if (!ReadExact(os, f, field, 4)) return EXTRACT_READ_ERROR;
    r->nameLength = (int32_t)ReadLE32(field);
    if (r->nameLength < 1 || r->nameLength > RECORD_NAME_MAX) return EXTRACT_BAD_RECORD;
    if (!ReadExact(os, f, r->name, (uint32_t)r->nameLength)) return EXTRACT_READ_ERROR;
    DescrambleWith(key, (unsigned char*)r->name, r->nameLength);
    r->name[r->nameLength] = '\0';
    return DeriveRecordPaths(&os->codePage, pathPrefix, workDir, r);
}

ExtractResult ReadRecordName(const Platform* os, PlatformFile* f, const char* pathPrefix, const char* workDir,
                             PayloadRecord* r) {
    return ReadRecordNameWith(os, scrambleKey, f, pathPrefix, workDir, r);
}

ExtractResult ReadRecordTail(const Platform* os, PlatformFile* f, PayloadRecord* r) {
    unsigned char field[4];
    if (!ReadExact(os, f, field, 4)) return EXTRACT_READ_ERROR;
    r->dosDateTime = ReadLE32(field);
    if (!ReadExact(os, f, field, 4)) return EXTRACT_READ_ERROR;
    r->dataSize = (int32_t)ReadLE32(field);
    if (r->dataSize < 1) return EXTRACT_BAD_RECORD;
    return EXTRACT_OK;
}

uint32_t EncodeRecordHeaderWith(const unsigned char* key, const char* name, uint32_t nameLength,
                                uint32_t dosDateTime, int32_t dataSize, unsigned char* out) {
    WriteLE32(out, nameLength);
    memcpy(out + 4, name, nameLength);
    ScrambleWith(key, out + 4, (int32_t)nameLength);
    WriteLE32(out + 4 + nameLength, dosDateTime);
    WriteLE32(out + 8 + nameLength, (uint32_t)dataSize);
    return RECORD_HEADER_FIXED + nameLength;
}
