// The in-memory ZIP reading of verify and list.
#include "sfxpack/zip_inspect.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "archive/zip_reader.h"
#include "base/little_endian.h"

namespace sfxpack {
namespace {

// Offsets count from the first signature byte of each record. The _SIZE values cover only the
// fixed part; name, extra field and comment follow it.
enum {
    CDH_FLAGS_OFS = 8,
    CDH_METHOD_OFS = 10,
    CDH_TIME_OFS = 12,
    CDH_DATE_OFS = 14,
    CDH_CRC_OFS = 16,
    CDH_COMPRESSED_OFS = 20,
    CDH_UNCOMPRESSED_OFS = 24,
    CDH_NAME_LEN_OFS = 28,
    CDH_EXTRA_LEN_OFS = 30,
    CDH_COMMENT_LEN_OFS = 32,
    CDH_EXTERNAL_ATTR_OFS = 38,
    CDH_LOCAL_OFFSET_OFS = 42,
    CDH_SIZE = 46,
    EOCD_CD_OFFSET_OFS = 16,
    EOCD_SIZE = 22,
    LFH_NAME_LEN_OFS = 26,
    LFH_EXTRA_LEN_OFS = 28,
    LFH_SIZE = 30
};

// Kept as bytes in file order, so memcmp finds them whatever the host's byte order.
const unsigned char END_SIG[4] = {0x50, 0x4B, 0x05, 0x06};
const unsigned char CENTRAL_SIG[4] = {0x50, 0x4B, 0x01, 0x02};

}  // namespace

// Finds the end record from the back, then follows central headers from the offset it gives.
// Entries read before a problem stay in the result, with walkProblem saying why the walk stopped.
ZipDirectory ReadZipDirectory(const unsigned char* data, size_t size) {
    ZipDirectory d;
    size_t span = size < (size_t)EOCD_SEARCH_SPAN ? size : (size_t)EOCD_SEARCH_SPAN;
    size_t endAt = 0;
    // Starting at 4 keeps the compare inside the buffer, and input under 4 bytes skips the loop.
    // The match nearest the end wins: an end record without a comment is met at back = 22.
    for (size_t back = 4; back <= span; ++back) {
        size_t at = size - back;
        if (std::memcmp(data + at, END_SIG, 4) == 0) {
            endAt = at;
            d.endFound = true;
            break;
        }
    }
    if (!d.endFound) {
        d.walkProblem = "no end of central directory record in the last 66000 bytes";
        return d;
    }
    // The reader takes the offset of the central directory and nothing else.
    if (size - endAt < EOCD_CD_OFFSET_OFS + 4) {
        d.walkProblem = "end record cut short";
        return d;
    }
    uint64_t pos = ReadLE32(data + endAt + EOCD_CD_OFFSET_OFS);
    for (;;) {
        // Testing pos > size first keeps the unsigned subtraction from wrapping.
        if (pos > size || size - pos < 4) return d;  // end of file ends the walk quietly
        const unsigned char* h = data + pos;
        if (std::memcmp(h, END_SIG, 4) == 0) return d;
        if (std::memcmp(h, CENTRAL_SIG, 4) != 0) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "bad central directory signature at offset %llu",
                          (unsigned long long)pos);
            d.walkProblem = msg;
            return d;
        }
        if (size - pos < CDH_SIZE) {
            d.walkProblem = "central directory header cut short";
            return d;
        }
        ZipEntry e;
        e.flags = ReadLE16(h + CDH_FLAGS_OFS);
        e.method = ReadLE16(h + CDH_METHOD_OFS);
        e.modTime = ReadLE16(h + CDH_TIME_OFS);
        e.modDate = ReadLE16(h + CDH_DATE_OFS);
        e.crc32 = ReadLE32(h + CDH_CRC_OFS);
        e.compressedSize = ReadLE32(h + CDH_COMPRESSED_OFS);
        e.uncompressedSize = ReadLE32(h + CDH_UNCOMPRESSED_OFS);
        e.externalAttributes = ReadLE32(h + CDH_EXTERNAL_ATTR_OFS);
        e.localHeaderOffset = ReadLE32(h + CDH_LOCAL_OFFSET_OFS);
        uint64_t nameLength = ReadLE16(h + CDH_NAME_LEN_OFS);
        uint64_t extraLength = ReadLE16(h + CDH_EXTRA_LEN_OFS);
        uint64_t commentLength = ReadLE16(h + CDH_COMMENT_LEN_OFS);
        uint64_t rest = nameLength + extraLength + commentLength;
        // The three lengths add up to at most 196605; comparing them with what remains bounds both
        // the name copy and the next step.
        if (size - pos - CDH_SIZE < rest) {
            d.walkProblem = "central directory header cut short";
            return d;
        }
        e.name.assign((const char*)h + CDH_SIZE, (size_t)nameLength);
        d.entries.push_back(e);
        // Each turn advances by at least 46 bytes, so the walk must end.
        pos += CDH_SIZE + rest;
    }
}

// Bit 0 marks encryption. CheckZipMember ignores the flags and inflates any method but 0, so ask
// this first.
bool ZipEntrySupported(const ZipEntry& e) {
    if (e.flags & 1) return false;
    return e.method == 0 || e.method == 8;
}

// Decodes the member only to count and checksum it; size and crc32 describe the bytes actually
// obtained, even when the data breaks off.
ZipMemberCheck CheckZipMember(const unsigned char* data, size_t size, const ZipEntry& e) {
    ZipMemberCheck c;
    uint64_t lfh = e.localHeaderOffset;
    if (lfh > size || size - lfh < LFH_SIZE) {
        c.problem = "local header outside the archive";
        return c;
    }
    // The lengths come from the local header because its extra field may differ from the central
    // one. With the header at 0, a 5-byte name and no extra field, data starts at 35.
    uint64_t start = lfh + LFH_SIZE + ReadLE16(data + lfh + LFH_NAME_LEN_OFS) +
                     ReadLE16(data + lfh + LFH_EXTRA_LEN_OFS);
    // Like the reader, hand over no more than the archive holds.
    uint64_t available = start > size ? 0 : size - start;
    uint64_t take = e.compressedSize < available ? e.compressedSize : available;
    const unsigned char* in = data + (start > size ? size : start);
    uLong crc = crc32(0L, Z_NULL, 0);
    if (e.method == 0) {
        crc = crc32_z(crc, in, (z_size_t)take);
        c.size = take;
        if (take < e.compressedSize) c.problem = "stored data cut short";
    } else {
        z_stream zs;
        std::memset(&zs, 0, sizeof zs);
        // Negative window bits select raw deflate, without zlib header or trailer.
        if (inflateInit2(&zs, -15) != Z_OK) {
            c.problem = "inflate could not start";
            return c;
        }
        unsigned char out[65536];
        zs.next_in = const_cast<unsigned char*>(in);
        uint64_t left = take;
        int rc = Z_OK;
        for (;;) {
            // avail_in is narrower than the 64-bit count, so input goes in pieces of at most 1
            // GiB. next_in needs no reset: inflate advances it and the pieces adjoin.
            if (zs.avail_in == 0 && left > 0) {
                uInt chunk = left > (1u << 30) ? (1u << 30) : (uInt)left;
                zs.avail_in = chunk;
                left -= chunk;
            }
            zs.next_out = out;
            zs.avail_out = sizeof out;
            rc = inflate(&zs, Z_NO_FLUSH);
            size_t produced = sizeof out - zs.avail_out;
            crc = crc32_z(crc, out, produced);
            c.size += produced;
            if (rc == Z_STREAM_END) break;
            // Z_BUF_ERROR only means no progress was possible; the next turn may supply more
            // input.
            if (rc != Z_OK && rc != Z_BUF_ERROR) break;
            // Without this exit a stream lacking its final block would loop forever.
            if (produced == 0 && zs.avail_in == 0 && left == 0) break;
        }
        inflateEnd(&zs);
        if (rc != Z_STREAM_END) c.problem = rc == Z_DATA_ERROR ? "deflate data damaged" : "deflate data cut short";
    }
    c.crc32 = (uint32_t)crc;
    // An earlier problem keeps its message, since a CRC over partial data would differ anyway.
    if (c.problem.empty() && c.crc32 != e.crc32) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "CRC-32 %08X, the archive says %08X", c.crc32, e.crc32);
        c.problem = msg;
    }
    return c;
}

}  // namespace sfxpack
