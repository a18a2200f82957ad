// SPDX-License-Identifier: Zlib
// CRC-32, eight bytes a step ("slicing by 8"). The tables are computed on
// first use into zero-initialised storage, so they cost the program file
// nothing; the stub links this in place of zlib's own CRC code.
#include "archive/crc32.h"

// MinGW's gcc puts zero-initialised objects of their own section (with
// -fdata-sections) into .data, that is into the file; a .bss name keeps the
// 8 KiB out of it.
#ifdef _WIN32
__attribute__((section(".bss")))
#endif
static uint32_t crcTable[8][256];

static void BuildCrcTables(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        crcTable[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int t = 1; t < 8; t++)
            crcTable[t][i] = (crcTable[t - 1][i] >> 8) ^ crcTable[0][crcTable[t - 1][i] & 0xFF];
}

#ifndef _WIN32
// Native programs (sfxpack extract) run the reader on several threads at
// once: there the tables are built before main, so that no thread can see
// them half built.
static const int crcTablesBuiltAtStart = (BuildCrcTables(), 1);
#endif

uint32_t Crc32Update(uint32_t crc, const unsigned char* p, uint32_t n) {
    // The stub has one thread; the last entry built is never 0 once built.
    if (crcTable[7][255] == 0) BuildCrcTables();
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                             (uint32_t)p[3] << 24);
        crc = crcTable[7][lo & 0xFF] ^ crcTable[6][(lo >> 8) & 0xFF] ^
              crcTable[5][(lo >> 16) & 0xFF] ^ crcTable[4][lo >> 24] ^ crcTable[3][p[4]] ^
              crcTable[2][p[5]] ^ crcTable[1][p[6]] ^ crcTable[0][p[7]];
    }
    while (n-- > 0) crc = (crc >> 8) ^ crcTable[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}
