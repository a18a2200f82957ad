// SPDX-License-Identifier: Zlib
// Deflate data written bit by bit, for tests that need streams no
// compressor writes: header fields and extra bits least significant bit
// first, Huffman codes most significant bit first. Header-only, so that the
// fuzz tree (which links no test library) and the unit tests share it.
#ifndef SFX_TEST_DEFLATE_BITS_H
#define SFX_TEST_DEFLATE_BITS_H

#include <stdint.h>

#include <string>
#include <vector>

struct DeflateBits {
    std::string bytes;
    int used = 0;  // bits of the last byte
    void Bit(int b) {
        if (used == 0) bytes += '\0';
        if (b) bytes.back() = (char)(bytes.back() | (1 << used));
        used = (used + 1) & 7;
    }
    void Put(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
    }
    void Code(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
    void Align() { used = 0; }
};

// The canonical codes of a code's lengths (0: no codeword).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lens) {
    int count[16] = {0};
    for (int l : lens) count[l]++;
    count[0] = 0;
    uint32_t next[16] = {0}, code = 0;
    for (int l = 1; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
    std::vector<uint32_t> codes(lens.size());
    for (size_t i = 0; i < lens.size(); ++i)
        if (lens[i]) codes[i] = next[lens[i]]++;
    return codes;
}

// The precode these tests write: symbols 0..12 four bits long, 13..18 five
// (complete), so that every code length and repeat can be written.
struct DeflatePrecode {
    std::vector<int> lens;
    std::vector<uint32_t> codes;
    DeflatePrecode() : lens(19) {
        for (int i = 0; i < 19; ++i) lens[i] = i < 13 ? 4 : 5;
        codes = CanonicalCodes(lens);
    }
    void Symbol(DeflateBits& w, int sym) const { w.Code(codes[sym], lens[sym]); }
};

// A dynamic block's counts (HLIT, HDIST, HCLEN 19) and the precode's
// lengths in the format's order, after the block's three header bits.
inline void PutDynamicCounts(DeflateBits& w, size_t nlit, size_t ndist, const DeflatePrecode& p) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Put((uint32_t)(nlit - 257), 5);
    w.Put((uint32_t)(ndist - 1), 5);
    w.Put(15, 4);
    for (int i = 0; i < 19; ++i) w.Put((uint32_t)p.lens[order[i]], 3);
}

// The fixed code's codeword of a litlen symbol (0..287).
inline void FixedSymbol(DeflateBits& w, int sym) {
    if (sym < 144) w.Code(0x30 + sym, 8);
    else if (sym < 256) w.Code(0x190 + sym - 144, 9);
    else if (sym < 280) w.Code(sym - 256, 7);
    else w.Code(0xC0 + sym - 280, 8);
}

#endif
