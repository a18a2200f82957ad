// SPDX-License-Identifier: Zlib
// SHA-256 (FIPS 180-4), small and portable: the tool builds for Linux and,
// with MinGW, for Windows, with no crypto library on either.
#ifndef SFXPACK_SHA256_H
#define SFXPACK_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sfxpack {

enum { SHA256_SIZE = 32 };

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t n);
    // The digest; the object is spent afterwards (Reset to reuse it).
    void Final(unsigned char out[SHA256_SIZE]);
    void Reset();

private:
    void Block(const unsigned char* p);
    uint32_t h_[8];
    unsigned char buf_[64];
    size_t used_ = 0;
    uint64_t length_ = 0;  // bytes hashed
};

// Lower-case hexadecimal of `n` bytes.
std::string HexOf(const unsigned char* bytes, size_t n);

}  // namespace sfxpack

#endif
