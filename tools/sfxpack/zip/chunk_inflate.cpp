// SPDX-License-Identifier: Zlib
// Chunks through the tool's copy of libdeflate's decompressor.
#include "sfxpack/zip/chunk_inflate.h"

#include <libdeflate_blocks.h>

namespace sfxpack {

struct ChunkInflater {
    libdeflate_decompressor* d;
};

ChunkInflater* NewChunkInflater() {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    return d ? new ChunkInflater{d} : nullptr;
}

void FreeChunkInflater(ChunkInflater* w) {
    if (w == nullptr) return;
    libdeflate_free_decompressor(w->d);
    delete w;
}

namespace {

ChunkInflated Judged(libdeflate_result r) {
    switch (r) {
    case LIBDEFLATE_SUCCESS: return ChunkInflated::Exactly;
    case LIBDEFLATE_SHORT_OUTPUT: return ChunkInflated::Fewer;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return ChunkInflated::More;
    default: return ChunkInflated::Bad;
    }
}

}  // namespace

ChunkInflated InflateBlocks(ChunkInflater* w, const unsigned char* in, size_t n, unsigned char* out,
                            size_t outSize) {
    return Judged(libdeflate_deflate_decompress_blocks(w->d, in, n, out, outSize));
}

ChunkInflated InflateStreamEnd(ChunkInflater* w, const unsigned char* in, size_t n, unsigned char* out,
                               size_t outSize) {
    // Without a count of the output, libdeflate wants exactly outSize bytes;
    // the count of the input (rounded up to the byte) must be all of it.
    size_t used = 0;
    ChunkInflated r = Judged(libdeflate_deflate_decompress_ex(w->d, in, n, out, outSize, &used, nullptr));
    return r == ChunkInflated::Exactly && used != n ? ChunkInflated::Bad : r;
}

}  // namespace sfxpack
