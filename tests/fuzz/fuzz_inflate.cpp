// SPDX-License-Identifier: Zlib
// The tool's chunk inflater against zlib, the stub's inflater, on raw
// deflate data.
//
// Input: byte 0 the mode and the output size asked for, then the data.
//   bit 0       0: the data ends a stream (a member's last chunk): its first
//               final block must end on its last byte; 1: a chunk other
//               than the last: whole blocks, none final, the last ending on
//               its last byte
//   bits 1..2   the output size asked for: what zlib writes for the data,
//               that less one, that plus one, or (bits 0b11) byte 1 of
//               the data as a size
//
// The oracle: the tool's inflater takes the data exactly when zlib does,
// with the same bytes. zlib reads the stream as the stub reads it (inflate
// to the stream's end) or, for a chunk, block by block (Z_BLOCK) as the
// tool explains a refused chunk. A difference either way is a finding:
// where the tool's inflater took data zlib refuses, native extract would
// write bytes the stub does not.
//
// Seeds (tests/fuzz/corpus/fuzz_inflate): zlib's streams at several levels
// and strategies, stored, fixed and dynamic blocks, chunks ended by a sync
// flush.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/zip/chunk_inflate.h"

namespace {

const size_t kMostOut = 1 << 20;

// What zlib writes for the data, read to the stream's end or as far as it
// goes (at most kMostOut bytes).
size_t ZlibOutput(const unsigned char* in, size_t n, std::vector<unsigned char>* out) {
    out->assign(kMostOut, 0);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = (uInt)n;
    z.next_out = out->data();
    z.avail_out = (uInt)out->size();
    (void)inflate(&z, Z_SYNC_FLUSH);
    size_t made = out->size() - z.avail_out;
    (void)inflateEnd(&z);
    out->resize(made);
    return made;
}

// zlib's verdict on the end of a stream: the first final block ends on the
// data's last byte, with exactly outSize bytes.
bool ZlibEndsStream(const unsigned char* in, size_t n, unsigned char* out, size_t outSize) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = (uInt)n;
    z.next_out = out;
    z.avail_out = (uInt)outSize;
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
    (void)inflateEnd(&z);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool blocks = data[0] & 1;
    const unsigned sizing = (data[0] >> 1) & 3;
    const unsigned char* in = data + 1;
    const size_t n = size - 1;

    std::vector<unsigned char> natural;
    size_t outSize = ZlibOutput(in, n, &natural);
    if (sizing == 1) outSize = outSize ? outSize - 1 : 0;
    if (sizing == 2) outSize += 1;
    if (sizing == 3) outSize = in[0];
    if (outSize == 0) outSize = 1;  // chunks are never empty

    std::vector<unsigned char> mine(outSize), theirs(outSize);
    sfxpack::ChunkInflater* w = sfxpack::NewChunkInflater();
    if (w == nullptr) abort();
    const bool tool = (blocks ? sfxpack::InflateBlocks(w, in, n, mine.data(), outSize)
                              : sfxpack::InflateStreamEnd(w, in, n, mine.data(), outSize)) ==
                      sfxpack::ChunkInflated::Exactly;
    sfxpack::FreeChunkInflater(w);
    const bool zlib = blocks ? sfxpack::InnerChunkFault(in, n, theirs.data(), outSize) == nullptr
                             : ZlibEndsStream(in, n, theirs.data(), outSize);
    if (tool != zlib) {
        std::fprintf(stderr, "%s, %zu bytes out: the tool's inflater %s, zlib %s\n", blocks ? "a chunk" : "a stream end",
                     outSize, tool ? "takes it" : "refuses it", zlib ? "takes it" : "refuses it");
        abort();
    }
    if (tool && mine != theirs) {
        std::fprintf(stderr, "both take it, with other bytes\n");
        abort();
    }
    return 0;
}
