// SPDX-License-Identifier: Zlib
// The bounds of a package that its writers and its readers share: the
// largest package and the uncompressed bytes of one chunk.
#ifndef SFXPACK_PACKAGE_LIMITS_H
#define SFXPACK_PACKAGE_LIMITS_H

#include <cstdint>

namespace sfxpack {

// Signed 32-bit fields hold every size and offset of a package: a package
// of PACKAGE_SIZE_MAX bytes is the largest the stub reads.
const uint64_t SIZE_LIMIT = 0x80000000ull;
const uint64_t PACKAGE_SIZE_MAX = SIZE_LIMIT - 1;

// The uncompressed bytes of one chunk. On the benchmark's large corpus (one
// 100 MB text file, level 12) chunks of 1 MiB make 25.83 MB, 0.4 % more than
// one stream (25.72 MB); 256 KiB chunks cost 1.4 %, 4 MiB ones 0.2 % but
// four times the buffers per thread.
enum { CHUNK_SIZE = 1 << 20 };

}  // namespace sfxpack

#endif
