// SPDX-License-Identifier: Zlib
// The ZIP format as this program reads and writes it (PKWARE APPNOTE;
// integers little-endian, offsets from the start of each record, signature
// included), and the rules of the stub's archive reader that sfxpack's
// inspector applies when it explains why an archive would fail. Plain C:
// the stub's reader, sfxpack's inspector, writer and extractor all take
// their fields and rules from here.
//
//   local file header         "PK\3\4", 30 bytes, then name and extra.
//   central file header       "PK\1\2", 46 bytes, then name, extra, comment.
//   end of central directory  "PK\5\6", 22 bytes, then the comment.
#ifndef SFX_ZIP_FORMAT_H
#define SFX_ZIP_FORMAT_H

#include <stdint.h>

#include "base/little_endian.h"

enum {
    ZIP_SIG_SIZE = 4,
    ZIP_LOCAL_SIG = 0x04034B50,
    ZIP_CDH_SIG = 0x02014B50,
    ZIP_EOCD_SIG = 0x06054B50,

    ZIP_LOCAL_SIZE = 30,
    ZIP_LOCAL_FLAGS_OFS = 6,
    ZIP_LOCAL_CRC_OFS = 14,
    ZIP_LOCAL_COMPRESSED_OFS = 18,
    ZIP_LOCAL_UNCOMPRESSED_OFS = 22,
    ZIP_LOCAL_NAME_LEN_OFS = 26,
    ZIP_LOCAL_EXTRA_LEN_OFS = 28,

    ZIP_CDH_SIZE = 46,
    ZIP_CDH_FLAGS_OFS = 8,
    ZIP_CDH_METHOD_OFS = 10,
    ZIP_CDH_TIME_OFS = 12,
    ZIP_CDH_DATE_OFS = 14,
    ZIP_CDH_CRC_OFS = 16,
    ZIP_CDH_COMPRESSED_OFS = 20,
    ZIP_CDH_UNCOMPRESSED_OFS = 24,
    ZIP_CDH_NAME_LEN_OFS = 28,
    ZIP_CDH_EXTRA_LEN_OFS = 30,
    ZIP_CDH_COMMENT_LEN_OFS = 32,
    ZIP_CDH_EXTERNAL_ATTR_OFS = 38,
    ZIP_CDH_LOCAL_OFS = 42,

    // The end record up to the directory's offset: the signature, four
    // 2-byte counts, the directory's size, its offset. The reader takes the
    // offset and nothing else.
    ZIP_EOCD_SIZE = 22,
    ZIP_EOCD_READ_SIZE = 20,
    ZIP_EOCD_CD_OFFSET_OFS = 16,

    ZIP_FLAG_ENCRYPTED = 0x0001,
    ZIP_FLAG_DATA_DESCRIPTOR = 0x0008,
    ZIP_METHOD_STORED = 0,
    ZIP_METHOD_DEFLATED = 8,

    // DOS attributes, the low byte of the external attributes of a member
    // made on FAT.
    ZIP_ATTRIBUTE_READ_ONLY = 0x01,
    ZIP_ATTRIBUTE_ARCHIVE = 0x20,

    // Raw deflate: no zlib header or trailer, a 32 KiB window.
    RAW_DEFLATE_WINDOW_BITS = -15,

    // The reader's reach: the end record is searched in the archive's last
    // EOCD_SEARCH_SPAN bytes, and a walk longer than a ZIP without its 64-bit
    // extension can count is not an archive this program wrote (it must not
    // grow the member list without bound).
    EOCD_SEARCH_SPAN = 66000,
    ARCHIVE_MEMBER_MAX = 65535
};

// The end record's signature nearest the end of buf[0..n): its offset, or
// -1. The reader takes that one, whatever a comment holds before it.
static inline int32_t ZipLastEndRecord(const unsigned char* buf, uint32_t n) {
    for (int32_t i = (int32_t)n - ZIP_SIG_SIZE; i >= 0; --i)
        if (ReadLE32(buf + i) == ZIP_EOCD_SIG) return i;
    return -1;
}

// What the four bytes at the walk's position make of the central directory
// walk: a member follows, the walk ends at the end record, or the directory
// is broken. The walk alone decides how many members there are.
enum { ZIP_WALK_BROKEN = -1, ZIP_WALK_ENDS = 0, ZIP_WALK_MEMBER = 1 };
static inline int ZipWalkStep(const unsigned char* sig) {
    uint32_t s = ReadLE32(sig);
    return s == ZIP_CDH_SIG ? ZIP_WALK_MEMBER : s == ZIP_EOCD_SIG ? ZIP_WALK_ENDS : ZIP_WALK_BROKEN;
}

// The bytes between a local header's fixed part and the member's data: its
// name and extra field, as its own lengths say (the central ones do not
// place the data).
static inline uint32_t ZipLocalHeaderTail(const unsigned char* localHeader) {
    return (uint32_t)ReadLE16(localHeader + ZIP_LOCAL_NAME_LEN_OFS) + ReadLE16(localHeader + ZIP_LOCAL_EXTRA_LEN_OFS);
}

// The reader has a decompressor for the member: not encrypted, and stored
// or deflated.
static inline int ZipMemberHasDecompressor(uint16_t flags, uint16_t method) {
    if (flags & ZIP_FLAG_ENCRYPTED) return 0;
    return method == ZIP_METHOD_STORED || method == ZIP_METHOD_DEFLATED;
}

#endif
