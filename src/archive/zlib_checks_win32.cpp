// SPDX-License-Identifier: Zlib
// What zlib's inflate object needs from the rest of zlib, defined here so
// that the linker takes none of zlib's other objects into the stub: crc32
// and adler32 (for the gzip and zlib wrappers, which a raw inflate with
// windowBits -15 never uses; both are correct all the same) and the default
// allocator.
#include <stdlib.h>
#include <zlib.h>

#include "archive/crc32.h"

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
    if (buf == Z_NULL) return 0;
    return Crc32Update((uint32_t)crc, buf, len);
}

extern "C" uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len) {
    if (buf == Z_NULL) return 1;
    uLong a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
    while (len-- > 0) {
        a = (a + *buf++) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// zlib's default allocator, as zlib defines it; with it here zlib's zutil
// object (version string, error texts) stays out too.
extern "C" voidpf zcalloc(voidpf opaque, unsigned items, unsigned size) {
    (void)opaque;
    return malloc((size_t)items * size);
}

extern "C" void zcfree(voidpf opaque, voidpf ptr) {
    (void)opaque;
    free(ptr);
}
