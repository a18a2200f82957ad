// SPDX-License-Identifier: Zlib
// The deflate library of the Linux build: libdeflate, which compresses
// better than zlib at its levels 10 to 12.
#include "sfxpack/zip/deflate_backend.h"

#include <libdeflate.h>

namespace sfxpack {

struct Deflater {
    libdeflate_compressor* c;
};

Deflater* NewDeflater(int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    return c ? new Deflater{c} : nullptr;
}

void FreeDeflater(Deflater* d) {
    if (d == nullptr) return;
    libdeflate_free_compressor(d->c);
    delete d;
}

size_t RawDeflateBound(Deflater* d, size_t n) { return libdeflate_deflate_compress_bound(d->c, n); }

size_t DeflateChunk(Deflater* d, const unsigned char* in, size_t n, unsigned char* out, size_t room) {
    return libdeflate_deflate_compress(d->c, in, n, out, room);
}

uint32_t ZipCrc32(const unsigned char* data, size_t size) { return libdeflate_crc32(0, data, size); }

}  // namespace sfxpack
