// SPDX-License-Identifier: Zlib
// The deflate library of the Windows build, which has no libdeflate: zlib.
#include "sfxpack/zip/deflate_backend.h"

#include <zlib.h>

#include <cstring>

#include "archive/zip_format.h"

namespace sfxpack {

struct Deflater {
    int level;
};

Deflater* NewDeflater(int level) { return new Deflater{level > 9 ? 9 : level}; }
void FreeDeflater(Deflater* d) { delete d; }

size_t RawDeflateBound(Deflater*, size_t n) { return (size_t)compressBound((uLong)n); }

size_t DeflateChunk(Deflater* d, const unsigned char* in, size_t n, unsigned char* out, size_t room) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, d->level, Z_DEFLATED, RAW_DEFLATE_WINDOW_BITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = (uInt)n;
    z.next_out = out;
    z.avail_out = (uInt)room;
    int rc = deflate(&z, Z_FINISH);
    size_t made = rc == Z_STREAM_END ? room - z.avail_out : 0;
    (void)deflateEnd(&z);
    return made;
}

uint32_t ZipCrc32(const unsigned char* data, size_t size) {
    // zlib's lengths are 32-bit: big buffers go in parts.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt part = size > 0x40000000u ? 0x40000000u : (uInt)size;
        crc = crc32(crc, data, part);
        data += part;
        size -= part;
    }
    return (uint32_t)crc;
}

}  // namespace sfxpack
