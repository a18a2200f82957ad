// SPDX-License-Identifier: Zlib
// The ZIP writer.
//
// Format notes: version needed 2.0 for deflate, 1.0 for stored; version made
// by 2.0 on FAT (host 0), so that readers take the low byte of the external
// attributes as DOS attributes (0x20, archive). No data descriptor, no extra
// fields, no UTF-8 flag: the name is in the package's code page.
#include "sfxpack/zip/zip_writer.h"

#include <zlib.h>

#include <cstring>

#include "base/little_endian.h"

namespace sfxpack {
namespace {

const uint16_t VERSION_MADE_BY_FAT_20 = 20;
const uint16_t VERSION_NEEDED_DEFLATE = 20;
const uint16_t VERSION_NEEDED_STORED = 10;

void Put16(std::vector<unsigned char>& v, uint16_t x) {
    unsigned char b[2];
    WriteLE16(b, x);
    v.insert(v.end(), b, b + 2);
}
void Put32(std::vector<unsigned char>& v, uint32_t x) {
    unsigned char b[4];
    WriteLE32(b, x);
    v.insert(v.end(), b, b + 4);
}

// The run of fields that the local and the central header share, from
// "version needed to extract" to "extra field length", in APPNOTE's order.
void PutSharedFields(std::vector<unsigned char>& z, uint16_t needed, const ZipMemberInfo& m,
                     uint16_t dosTime, uint16_t dosDate, uint16_t nameLength) {
    Put16(z, needed);
    Put16(z, 0);  // flags
    Put16(z, m.method);
    Put16(z, dosTime);
    Put16(z, dosDate);
    Put32(z, m.crc32);
    Put32(z, m.compressedSize);
    Put32(z, m.uncompressedSize);
    Put16(z, nameLength);
    Put16(z, 0);  // extra field length
}

}  // namespace

uint64_t ZipOverhead(size_t nameLength) {
    return ZIP_LOCAL_SIZE + ZIP_CDH_SIZE + ZIP_EOCD_SIZE + 2 * (uint64_t)nameLength;
}

static uint16_t VersionNeeded(const ZipMemberInfo& m) {
    return m.method == ZIP_METHOD_DEFLATED ? VERSION_NEEDED_DEFLATE : VERSION_NEEDED_STORED;
}

std::vector<unsigned char> ZipLocalHeader(const std::string& name, const ZipMemberInfo& m, uint16_t dosDate,
                                          uint16_t dosTime) {
    std::vector<unsigned char> z;
    z.reserve(ZIP_LOCAL_SIZE + name.size());
    Put32(z, ZIP_LOCAL_SIG);
    PutSharedFields(z, VersionNeeded(m), m, dosTime, dosDate, (uint16_t)name.size());
    z.insert(z.end(), name.begin(), name.end());
    return z;
}

std::vector<unsigned char> ZipTrailer(const std::string& name, const ZipMemberInfo& m, uint16_t dosDate,
                                      uint16_t dosTime, uint32_t centralOffset) {
    std::vector<unsigned char> z;
    z.reserve(ZIP_CDH_SIZE + ZIP_EOCD_SIZE + name.size());
    Put32(z, ZIP_CDH_SIG);
    Put16(z, VERSION_MADE_BY_FAT_20);
    PutSharedFields(z, VersionNeeded(m), m, dosTime, dosDate, (uint16_t)name.size());
    Put16(z, 0);  // comment length
    Put16(z, 0);  // disk number start
    Put16(z, 0);  // internal attributes
    Put32(z, ZIP_ATTRIBUTE_ARCHIVE);
    Put32(z, 0);  // local header offset
    z.insert(z.end(), name.begin(), name.end());
    uint32_t centralSize = (uint32_t)z.size();

    Put32(z, ZIP_EOCD_SIG);
    Put16(z, 0);  // this disk
    Put16(z, 0);  // disk of the central directory
    Put16(z, 1);  // entries on this disk
    Put16(z, 1);  // entries in all
    Put32(z, centralSize);
    Put32(z, centralOffset);
    Put16(z, 0);  // comment length
    return z;
}

std::vector<unsigned char> BuildOneMemberZip(const std::string& name, const unsigned char* data,
                                             size_t size, uint16_t dosDate, uint16_t dosTime,
                                             Deflater* compressor, ZipMemberInfo* info) {
    ZipMemberInfo m;
    m.crc32 = ZipCrc32(data, size);
    m.uncompressedSize = (uint32_t)size;
    // Deflate into less room than the data takes: when it does not fit,
    // deflating does not pay and the member is stored.
    std::vector<unsigned char> packed;
    size_t packedSize = 0;
    if (size > 1) {
        packed.resize(size - 1);
        packedSize = DeflateChunk(compressor, data, size, packed.data(), packed.size());
    }
    const unsigned char* body = data;
    size_t bodySize = size;
    m.method = ZIP_METHOD_STORED;
    if (packedSize > 0) {
        m.method = ZIP_METHOD_DEFLATED;
        body = packed.data();
        bodySize = packedSize;
    }
    m.compressedSize = (uint32_t)bodySize;

    std::vector<unsigned char> z = ZipLocalHeader(name, m, dosDate, dosTime);
    z.reserve(ZipOverhead(name.size()) + bodySize);
    z.insert(z.end(), body, body + bodySize);
    std::vector<unsigned char> trailer = ZipTrailer(name, m, dosDate, dosTime, (uint32_t)z.size());
    z.insert(z.end(), trailer.begin(), trailer.end());
    if (info) *info = m;
    return z;
}

// ---- chunks -------------------------------------------------------------------

uint32_t CombineCrc32(uint32_t a, uint32_t b, uint64_t lengthOfB) {
    return (uint32_t)crc32_combine(a, b, (z_off_t)lengthOfB);
}

enum {
    // What ContinueDeflateStream may add: a byte for a block header that does
    // not fit the last byte's padding, then LEN and NLEN of the stored block.
    CONTINUE_ROOM = 5,
    // Inflate's scratch output while the chunk is walked; the output itself
    // is not kept.
    WALK_SCRATCH_SIZE = 32768
};

size_t DeflateBound(Deflater* d, size_t n) { return RawDeflateBound(d, n) + CONTINUE_ROOM; }

size_t ContinueDeflateStream(unsigned char* buf, size_t n, size_t room, int* unusedBits) {
    if (n == 0 || n > 0x7FFFFFFFu || room < n || room - n < CONTINUE_ROOM) return 0;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, RAW_DEFLATE_WINDOW_BITS) != Z_OK) return 0;
    z.next_in = buf;
    z.avail_in = (uInt)n;
    // The final bit of the block being decoded: bit 0 of byte 0 for the
    // first block; after each block, the bit that follows its end.
    size_t headerByte = 0;
    unsigned headerMask = 1;
    bool ended = false;
    std::vector<unsigned char> scratch(WALK_SCRATCH_SIZE);
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = (uInt)scratch.size();
        // Z_BLOCK returns at every block boundary; data_type then holds 128,
        // plus the count of unused bits in the last byte taken.
        int rc = inflate(&z, Z_BLOCK);
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (rc != Z_OK) break;
        if (!(z.data_type & 128)) continue;
        if (buf[headerByte] & headerMask) {
            ended = true;  // the final block is complete
            break;
        }
        size_t used = (size_t)(z.next_in - buf);
        int unused = z.data_type & 7;
        if (unused != 0) {
            headerByte = used - 1;
            headerMask = 0x100u >> unused;
        } else {
            if (z.avail_in == 0) break;  // the stream ends without a final block
            headerByte = used;
            headerMask = 1;
        }
    }
    int unused = z.data_type & 7;
    bool whole = ended && z.avail_in == 0 && (buf[headerByte] & headerMask);
    (void)inflateEnd(&z);
    if (!whole) return 0;
    if (unusedBits) *unusedBits = unused;
    buf[headerByte] &= (unsigned char)~headerMask;
    if (unused == 0) return n;  // a block may start on the next byte as it stands
    // The stored block's header is three zero bits after the last one used,
    // then padding to the byte boundary: it fits the last byte's padding
    // when that has three bits or more.
    buf[n - 1] &= (unsigned char)(0xFFu >> unused);
    if (unused < 3) buf[n++] = 0;
    const unsigned char lengths[4] = {0x00, 0x00, 0xFF, 0xFF};  // LEN 0, NLEN its complement
    std::memcpy(buf + n, lengths, sizeof lengths);
    return n + sizeof lengths;
}

}  // namespace sfxpack
