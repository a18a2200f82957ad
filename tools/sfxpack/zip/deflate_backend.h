// SPDX-License-Identifier: Zlib
// The deflate library under the tool's compression and its CRC-32:
// libdeflate where the build has it (deflate_libdeflate.cpp), zlib in the
// Windows build (deflate_zlib.cpp). Both write valid raw deflate data, not
// the same bytes. Chunks are inflated alike in every build (chunk_inflate.h).
#ifndef SFXPACK_DEFLATE_BACKEND_H
#define SFXPACK_DEFLATE_BACKEND_H

#include <cstddef>
#include <cstdint>

namespace sfxpack {

// A compressor (one per thread: they are not shared). Levels 0..12; zlib
// takes 9 for those above 9. Null when out of memory.
struct Deflater;
Deflater* NewDeflater(int level);
void FreeDeflater(Deflater* d);

// Room for the raw deflate of `n` bytes, whatever they are.
size_t RawDeflateBound(Deflater* d, size_t n);
// Raw deflate of `in` into at most `room` bytes: a complete stream whose
// last block is final. 0 when it does not fit.
size_t DeflateChunk(Deflater* d, const unsigned char* in, size_t n, unsigned char* out, size_t room);

// The CRC-32 of ZIP.
uint32_t ZipCrc32(const unsigned char* data, size_t size);

}  // namespace sfxpack

#endif
