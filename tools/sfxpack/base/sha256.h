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

// Which compression function a digest runs: the fastest this processor has
// (the SHA extensions of x86, where present), or the portable rounds always.
// Both give the same digest; the tests check each against known vectors.
enum class Sha256Rounds { Fastest, Portable };

// Whether this build and this processor have the hardware rounds.
bool Sha256HardwareRounds();

class Sha256 {
public:
    explicit Sha256(Sha256Rounds rounds = Sha256Rounds::Fastest);
    // True when Update runs whole blocks through the hardware rounds.
    bool UsesHardwareRounds() const { return hardware_; }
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
    bool hardware_;
};

// Lower-case hexadecimal of `n` bytes.
std::string HexOf(const unsigned char* bytes, size_t n);

}  // namespace sfxpack

#endif
