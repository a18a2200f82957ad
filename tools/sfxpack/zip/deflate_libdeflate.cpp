// SPDX-License-Identifier: Zlib
// The deflate library of the Linux build: libdeflate, which compresses
// better than zlib at its levels 10 to 12 and inflates a whole chunk in one
// call.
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

struct Inflater {
    libdeflate_decompressor* d;
};

Inflater* NewInflater() {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    return d ? new Inflater{d} : nullptr;
}

void FreeInflater(Inflater* w) {
    if (w == nullptr) return;
    libdeflate_free_decompressor(w->d);
    delete w;
}

bool InflateLastChunk(Inflater* w, const unsigned char* in, size_t n, unsigned char* out, size_t outSize) {
    // Without a count of the output, libdeflate wants exactly outSize bytes;
    // the count of the input (rounded up to the byte) must be all of it.
    size_t used = 0;
    return libdeflate_deflate_decompress_ex(w->d, in, n, out, outSize, &used, nullptr) == LIBDEFLATE_SUCCESS &&
           used == n;
}

}  // namespace sfxpack
