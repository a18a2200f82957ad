// SPDX-License-Identifier: Zlib
// The inflater of chunks, the same in every build of the tool: the tool's
// copy of libdeflate's decompressor (third_party/libdeflate), which also
// inflates a piece of a longer stream and says whether it ends exactly
// where a block that is not final ends.
#ifndef SFXPACK_CHUNK_INFLATE_H
#define SFXPACK_CHUNK_INFLATE_H

#include <cstddef>

namespace sfxpack {

// One per thread; null when out of memory.
struct ChunkInflater;
ChunkInflater* NewChunkInflater();
void FreeChunkInflater(ChunkInflater* w);

enum class ChunkInflated {
    Exactly,   // the bytes asked for, the input ending as asked
    Bad,       // not deflate data that ends as asked (or refers to before it)
    Fewer,     // it ends as asked, with fewer bytes than outSize
    More       // it has more bytes than outSize
};

// in[0..n), a piece of a longer stream: whole blocks, none final, the last
// ending on the piece's last bit, the last of a byte; exactly outSize bytes.
ChunkInflated InflateBlocks(ChunkInflater* w, const unsigned char* in, size_t n, unsigned char* out,
                            size_t outSize);
// in[0..n), the end of a stream: blocks whose first final one ends on the
// piece's last byte; exactly outSize bytes.
ChunkInflated InflateStreamEnd(ChunkInflater* w, const unsigned char* in, size_t n, unsigned char* out,
                               size_t outSize);

}  // namespace sfxpack

#endif
