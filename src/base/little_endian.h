// SPDX-License-Identifier: Zlib
// Little-endian access at byte offsets, for every format reader and writer:
// fields are read and written byte by byte at named offsets, never by
// overlaying a struct on the file's bytes.
#ifndef SFX_LITTLE_ENDIAN_H
#define SFX_LITTLE_ENDIAN_H

#include <stdint.h>

static inline uint32_t ReadLE32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline uint16_t ReadLE16(const unsigned char* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline void WriteLE32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}
static inline void WriteLE16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

#endif
