// SPDX-License-Identifier: Zlib
// The chunk index is a hint that must prove itself: a member is inflated
// chunk by chunk, in parallel, only where that gives exactly the bytes the
// stub's reader gives when it inflates the member's whole deflate stream.
//
// Format notes. The stub's reader inflates one stream and stops at its
// first final block. Chunk k, inflated alone, gives the same bytes as the
// stream gives for it when the stream reaches chunk k's first byte at a
// block boundary with a fresh start (no back-reference across it), and
// chunk k ends likewise. So a chunk other than the last must hold whole
// blocks only, none of them final, the last ending byte-aligned on its last
// byte (where the next chunk begins); the last chunk must end with the final
// block on its last byte; the chunks tile the member's compressed data from
// its first byte to its last; and each chunk inflates to its share of the
// recorded size exactly (a back-reference before the chunk's start fails to
// inflate alone). Where any of this does not hold, the member is read as
// one stream by the stub's reader, which has the last word.
#ifndef SFXPACK_CHUNK_PROOF_H
#define SFXPACK_CHUNK_PROOF_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sfxpack/zip/chunk_inflate.h"
#include "sfxpack/base/package_limits.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/read/package_source.h"
#include "sfxpack/read/zip_inspect.h"

namespace sfxpack {

enum : uint32_t {
    // A chunk bigger than this is no chunk sfxpack writes; its buffers
    // would grow with what a package says, not with the work, so the index
    // is refused and the member read in one stream.
    CHUNK_SIZE_CAP = 2u * CHUNK_SIZE,
    // Deflate writes at most 258 bytes per 1-bit code: a chunk's
    // compressed bytes times this bounds what they can inflate to.
    DEFLATE_RATIO_MAX = 1032
};

// The most compressed bytes a chunk of `chunkSize` may take: deflate's
// stored blocks add 5 bytes per 65535, the builder's joint 5 more.
uint64_t ChunkCompressedMost(uint32_t chunkSize);

// One chunk of a member: its compressed bytes [from, to) within the
// member's data, and its output at `outAt`, `outSize` bytes long.
struct ChunkSpan {
    uint64_t from = 0, to = 0;
    uint64_t outAt = 0;
    size_t outSize = 0;
    bool last = false;
};
ChunkSpan ChunkAt(const ChunkIndexEntry& m, uint64_t compressedSize, uint64_t uncompressedSize, uint32_t k);

// Whether the index's shape fits the member (deflated, not encrypted, its
// data inside the archive at `dataStart`, chunk size within the cap, the
// chunk count that of the recorded size, offsets rising from 0 inside the
// compressed data, no chunk larger than its output allows or too small to
// inflate to it): empty when it does, else why not.
std::string ChunkIndexMisfit(const ChunkIndexEntry& m, const ZipEntry& e, uint64_t dataStart, uint64_t archiveSize);

// A thread's buffers for chunks: grown to the largest chunk it has taken,
// never beyond CHUNK_SIZE_CAP's bounds, and not cleared first.
struct ChunkBuffers {
    std::unique_ptr<unsigned char[]> in, out;
    size_t inRoom = 0, outRoom = 0;
    ChunkInflater* inflater = NewChunkInflater();
    ChunkBuffers() = default;
    ChunkBuffers(const ChunkBuffers&) = delete;
    ChunkBuffers& operator=(const ChunkBuffers&) = delete;
    ~ChunkBuffers() { FreeChunkInflater(inflater); }
    // Room for a chunk of n compressed bytes and outSize output bytes.
    void Reserve(size_t n, size_t outSize);
};

// Inflate chunk `c` whose compressed bytes are in b.in[0..n) into
// b.out[0..c.outSize), and prove it (the rules in the notes above). False
// when the chunk does not prove itself; `why` then says how, when given.
bool InflateProvedChunk(ChunkBuffers& b, size_t n, const ChunkSpan& c, std::string* why = nullptr);

// How a chunk other than the last, in[0..n), breaks those rules, found by
// zlib walking it block by block into out[0..outSize); null when it keeps
// them. The explanation of a chunk the inflater refused.
const char* InnerChunkFault(const unsigned char* in, size_t n, unsigned char* out, size_t outSize);

// The whole proof of one member's index, chunk after chunk on this thread:
// its shape, every chunk, and the chunks' CRC-32s combined against the
// member's. For repack and the tests; empty when it proves itself, else
// why not ("chunk 3: ...").
std::string ProveMemberChunks(const PackageSource& src, uint64_t archiveBase, uint64_t archiveSize,
                              const ZipEntry& e, const ChunkIndexEntry& m);

}  // namespace sfxpack

#endif
