// SPDX-License-Identifier: Zlib
// SHA-256: the compression function over 64-byte blocks, the message
// padded with 0x80, zeros and the bit length as a big-endian 64-bit number.
#include "sfxpack/base/sha256.h"

#include <cstring>

// x86 processors with the SHA extensions (most since 2017) run the
// compression function in hardware, eight to ten times as fast: the record
// digest of a 2 GiB package then costs a second, not ten. Chosen at run
// time; everything else takes the portable rounds (and so does a digest
// made with Sha256Rounds::Portable, which is how the tests reach them).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SFXPACK_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define SFXPACK_SHA_NI 0
#endif

namespace sfxpack {
namespace {

const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

#if SFXPACK_SHA_NI
// `blocks` 64-byte blocks into the state, with the SHA-NI instructions. The
// state is kept as the instructions want it: ABEF and CDGH.
__attribute__((target("sha,sse4.1"))) void BlocksShaNi(uint32_t h[8], const unsigned char* p, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[0]), 0xB1);  // CDAB
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[4]), 0x1B);  // EFGH
    __m128i state0 = _mm_alignr_epi8(t, state1, 8);    // ABEF
    state1 = _mm_blend_epi16(state1, t, 0xF0);          // CDGH
    for (; blocks > 0; --blocks, p += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        for (int i = 0; i < 16; ++i) {
            // Four words of the schedule at a time: loaded for the first
            // sixteen, from the four before for the rest.
            __m128i m;
            if (i < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), byteSwap);
            } else {
                m = _mm_sha256msg1_epu32(w[(i - 4) & 3], w[(i - 3) & 3]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(i - 1) & 3], w[(i - 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(i - 1) & 3]);
            }
            w[i & 3] = m;
            __m128i k = _mm_add_epi32(m, _mm_loadu_si128((const __m128i*)&K[4 * i]));
            state1 = _mm_sha256rnds2_epu32(state1, state0, k);
            state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(k, 0x0E));
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    t = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);  // DCHG
    _mm_storeu_si128((__m128i*)&h[0], _mm_blend_epi16(t, state1, 0xF0));  // DCBA
    _mm_storeu_si128((__m128i*)&h[4], _mm_alignr_epi8(state1, t, 8));     // HGFE
}

// Asked of the processor itself (CPUID leaf 7: SHA in EBX bit 29; leaf 1:
// SSE4.1 in ECX bit 19): clang 14 knows no "sha" for __builtin_cpu_supports.
bool AskShaNi() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19))) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 29)) != 0;
}

bool HaveShaNi() {
    static const bool have = AskShaNi();
    return have;
}
#endif

}  // namespace

bool Sha256HardwareRounds() {
#if SFXPACK_SHA_NI
    return HaveShaNi();
#else
    return false;
#endif
}

Sha256::Sha256(Sha256Rounds rounds) : hardware_(rounds == Sha256Rounds::Fastest && Sha256HardwareRounds()) {
    Reset();
}

void Sha256::Reset() {
    static const uint32_t init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(h_, init, sizeof h_);
    used_ = 0;
    length_ = 0;
}

void Sha256::Block(const unsigned char* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = ((uint32_t)p[4 * i] << 24) | ((uint32_t)p[4 * i + 1] << 16) | ((uint32_t)p[4 * i + 2] << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
}

void Sha256::Update(const void* data, size_t n) {
    if (n == 0) return;
    const unsigned char* p = (const unsigned char*)data;
    length_ += n;
    if (used_ > 0) {
        size_t take = 64 - used_ < n ? 64 - used_ : n;
        std::memcpy(buf_ + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        if (used_ < 64) return;
        Block(buf_);
        used_ = 0;
    }
#if SFXPACK_SHA_NI
    if (n >= 64 && hardware_) {
        BlocksShaNi(h_, p, n / 64);
        p += n & ~(size_t)63;
        n &= 63;
    }
#endif
    for (; n >= 64; p += 64, n -= 64) Block(p);
    std::memcpy(buf_, p, n);
    used_ = n;
}

void Sha256::Final(unsigned char out[SHA256_SIZE]) {
    uint64_t bits = length_ * 8;
    buf_[used_++] = 0x80;
    if (used_ > 56) {
        std::memset(buf_ + used_, 0, 64 - used_);
        Block(buf_);
        used_ = 0;
    }
    std::memset(buf_ + used_, 0, 56 - used_);
    for (int i = 0; i < 8; ++i) buf_[56 + i] = (unsigned char)(bits >> (56 - 8 * i));
    Block(buf_);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = (unsigned char)(h_[i] >> (24 - 8 * k));
}

std::string HexOf(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

}  // namespace sfxpack
