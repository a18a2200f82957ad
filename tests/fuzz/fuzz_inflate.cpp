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
//   bit 3       0: the rest is the deflate data as it stands; 1: the rest
//               drives a writer of deflate blocks (below), so that most
//               inputs are streams whose codes are complete, incomplete,
//               overfull, of one codeword or none, with every symbol and
//               count the format can name, valid or not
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
// flush, and two inputs for the writer of blocks. Against libdeflate as it
// comes (which decodes some streams zlib refuses), this target finds a
// difference within a minute.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sfxpack/read/chunk_proof.h"
#include "sfxpack/zip/chunk_inflate.h"
#include "tests/support/deflate_bits.h"

namespace {

const size_t kMostOut = 1 << 20;

// The input as a source of choices; zeros once it is used up.
struct Choices {
    const uint8_t* p;
    size_t n;
    unsigned Next() { return n ? (--n, *p++) : 0; }
    unsigned Below(unsigned k) { return k ? Next() % k : 0; }
};

// Lengths of `n` symbols: mostly a complete code over a few of them (a
// random tree, leaves split until there are enough), then perhaps spoilt:
// a codeword dropped (incomplete), one added (overfull), one codeword
// alone, none at all. `must` is a symbol the code should hold (the end of
// the block).
std::vector<int> Lengths(Choices& c, size_t n, int must) {
    std::vector<int> lens(n, 0);
    unsigned shape = c.Below(16);
    if (shape == 0) return lens;  // no codeword
    std::vector<int> depths = {0};
    unsigned want = 2 + c.Below(n < 40 ? (unsigned)n : 40);
    while (depths.size() < want) {
        size_t at = c.Below((unsigned)depths.size());
        if (depths[at] >= 15) break;
        int d = ++depths[at];
        depths.push_back(d);
    }
    std::vector<size_t> syms;
    if (must >= 0 && (size_t)must < n) syms.push_back((size_t)must);
    while (syms.size() < depths.size()) {
        size_t s = c.Below((unsigned)n);
        bool seen = false;
        for (size_t t : syms) seen |= t == s;
        if (!seen) syms.push_back(s);
        else if (c.Next() == 0) break;
    }
    for (size_t i = 0; i < syms.size() && i < depths.size(); ++i) lens[syms[i]] = depths[i] ? depths[i] : 1;
    if (shape == 1) lens[syms[0]] = 0;                  // one codeword fewer
    if (shape == 2) lens[c.Below((unsigned)n)] = 1 + c.Below(15);  // one more, or another length
    if (shape == 3) {                                   // one codeword of length 1
        std::fill(lens.begin(), lens.end(), 0);
        lens[syms[0]] = 1;
    }
    return lens;
}

const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Symbols of a Huffman block from its codes: literals, matches (any
// distance symbol, with its extra bits), at times a symbol the code has no
// codeword for, then the end of the block.
void Symbols(Choices& c, DeflateBits& w, const std::vector<int>& lit, const std::vector<int>& dist) {
    std::vector<uint32_t> lc = CanonicalCodes(lit), dc = CanonicalCodes(dist);
    std::vector<int> litUsed, distUsed;
    for (size_t i = 0; i < lit.size(); ++i)
        if (lit[i] && i != 256) litUsed.push_back((int)i);
    for (size_t i = 0; i < dist.size(); ++i)
        if (dist[i]) distUsed.push_back((int)i);
    unsigned count = c.Below(24);
    for (unsigned k = 0; k < count && !litUsed.empty(); ++k) {
        int sym = litUsed[c.Below((unsigned)litUsed.size())];
        w.Code(lc[sym], lit[sym]);
        if (sym < 256) continue;
        if (sym - 257 < 29) w.Put(c.Next(), kLengthExtra[sym - 257]);
        if (distUsed.empty() || c.Next() == 0) {
            w.Put(c.Next(), 1 + c.Below(8));  // a codeword of no code: raw bits
            continue;
        }
        int d = distUsed[c.Below((unsigned)distUsed.size())];
        w.Code(dc[d], dist[d]);
        if (d < 30) w.Put(c.Next() | c.Next() << 8, kDistanceExtra[d]);
    }
    if (lit.size() > 256 && lit[256]) w.Code(lc[256], lit[256]);
}

// Deflate blocks written from the input: a few blocks (stored, fixed or
// dynamic), the last one final unless `chunk`, in which case the data ends
// with an empty stored block, byte-aligned, as the builder ends a chunk.
std::string Written(Choices& c, bool chunk) {
    DeflateBits w;
    unsigned blocks = 1 + c.Below(3);
    for (unsigned b = 0; b < blocks; ++b) {
        const bool final = !chunk && b + 1 == blocks;
        unsigned type = c.Below(8);
        w.Put(final, 1);
        if (type == 0) {  // stored
            w.Put(0, 2);
            w.Align();
            unsigned len = c.Below(200);
            w.Put(len, 16);
            w.Put(c.Next() == 0 ? len : ~len & 0xFFFF, 16);
            for (unsigned i = 0; i < len; ++i) w.Put(c.Next(), 8);
        } else if (type <= 2) {  // fixed
            w.Put(1, 2);
            std::vector<int> lit(288, 8), dist(32, 5);
            for (int i = 144; i < 256; ++i) lit[i] = 9;
            for (int i = 256; i < 280; ++i) lit[i] = 7;
            Symbols(c, w, lit, dist);
        } else if (type == 7 && c.Next() == 0) {  // the reserved type
            w.Put(3, 2);
        } else {  // dynamic
            w.Put(2, 2);
            unsigned hlit = c.Next() < 240 ? c.Below(30) : c.Below(32);
            unsigned hdist = c.Next() < 240 ? c.Below(30) : c.Below(32);
            std::vector<int> lit = Lengths(c, 257 + hlit, 256), dist = Lengths(c, 1 + hdist, -1);
            const DeflatePrecode pre;
            PutDynamicCounts(w, lit.size(), dist.size(), pre);
            std::vector<int> all = lit;
            all.insert(all.end(), dist.begin(), dist.end());
            for (size_t i = 0; i < all.size(); ++i) {
                // At times a repeat, which may run past the last length.
                if (c.Next() < 8) {
                    unsigned sym = 16 + c.Below(3);
                    pre.Symbol(w, (int)sym);
                    unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7, v = c.Next();
                    w.Put(v, (int)extra);
                    unsigned run = (sym == 16 ? 3 : sym == 17 ? 3 : 11) + (v & ((1u << extra) - 1));
                    for (unsigned k = 0; k < run && i < all.size(); ++k, ++i) all[i] = sym == 16 && i ? all[i - 1] : 0;
                    --i;
                    continue;
                }
                pre.Symbol(w, all[i]);
            }
            lit.assign(all.begin(), all.begin() + lit.size());
            dist.assign(all.begin() + lit.size(), all.end());
            Symbols(c, w, lit, dist);
        }
    }
    if (chunk) {
        w.Put(0, 3);
        w.Align();
        w.Put(0, 16);
        w.Put(0xFFFF, 16);
    }
    return w.bytes;
}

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
    size_t n = size - 1;
    std::string written;
    if (data[0] & 8) {
        Choices c{data + 1, size - 1};
        written = Written(c, blocks);
        if (written.empty()) return 0;
        in = (const unsigned char*)written.data();
        n = written.size();
    }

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
