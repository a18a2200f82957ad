// SPDX-License-Identifier: Zlib
// Edits of a program image's headers, as the stub-layout fuzzer makes them
// and the end-to-end test replays them: each edit is 8 bytes, applied in
// order to the real stub. Header-only, so that the fuzz tree (which links no
// test library) and the tests share one reading of the bytes.
//
//   byte 0      the section (index modulo the count)
//   byte 1      the field, modulo 8: 0 VirtualAddress, 1 VirtualSize,
//               2 SizeOfRawData, 3 PointerToRawData, 4 Characteristics,
//               5 the resource directory's RVA, 6 the relocations' RVA,
//               7 the file's length (value: bytes added, or cut when bit 31)
//   byte 2      0: set the field to the value; else add it
//   byte 3      unused
//   bytes 4-7   the value, little-endian
#ifndef SFX_TEST_STUB_EDITS_H
#define SFX_TEST_STUB_EDITS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace stub_edits {

inline uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
    return at + 4 > b.size() ? 0
                             : (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                                   (uint32_t)b[at + 3] << 24;
}
inline void Put32(std::vector<unsigned char>* b, size_t at, uint32_t v) {
    if (at + 4 > b->size()) return;
    for (int i = 0; i < 4; ++i) (*b)[at + i] = (unsigned char)(v >> (8 * i));
}

// The edits in `edits` (whole 8-byte groups; at most 32) applied to `image`.
inline void Apply(const unsigned char* edits, size_t n, std::vector<unsigned char>* image) {
    std::vector<unsigned char>& b = *image;
    size_t pe = Get32(b, 0x3C);
    if (pe + 24 > b.size()) return;
    unsigned sections = b[pe + 6] | b[pe + 7] << 8;
    unsigned optional = b[pe + 20] | b[pe + 21] << 8;
    size_t table = pe + 24 + optional, dirs = pe + 24 + 96;  // PE32: the data directories at 96
    for (size_t at = 0; at + 8 <= n && at < 8 * 32; at += 8) {
        const unsigned char* e = edits + at;
        uint32_t value = (uint32_t)e[4] | (uint32_t)e[5] << 8 | (uint32_t)e[6] << 16 | (uint32_t)e[7] << 24;
        size_t field;
        switch (e[1] % 8) {
        case 0: case 1: case 2: case 3: case 4: {
            static const unsigned offsets[5] = {12, 8, 16, 20, 36};
            if (sections == 0) continue;
            field = table + 40 * (e[0] % sections) + offsets[e[1] % 8];
            break;
        }
        case 5: field = dirs + 8 * 2; break;
        case 6: field = dirs + 8 * 5; break;
        default:
            if (value & 0x80000000u) b.resize(b.size() - std::min<size_t>(b.size() / 2, value & 0xFFFF));
            else b.resize(b.size() + (value & 0xFFFF), 0);
            continue;
        }
        Put32(&b, field, e[2] == 0 ? value : Get32(b, field) + value);
    }
}

}  // namespace stub_edits

#endif
