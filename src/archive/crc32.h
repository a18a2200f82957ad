// SPDX-License-Identifier: Zlib
// CRC-32 of ZIP members (the reflected polynomial 0xEDB88320, as zlib's
// crc32): start from 0 and feed the bytes in any number of pieces.
#pragma once

#include <stdint.h>

uint32_t Crc32Update(uint32_t crc, const unsigned char* bytes, uint32_t count);
