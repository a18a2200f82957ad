// SPDX-License-Identifier: Zlib
// UTF-8, one code point at a time: the tool's one decoder and encoder (for
// names, messages, version information and case mapping).
#ifndef SFXPACK_UTF8_H
#define SFXPACK_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sfxpack {

// The code point that starts at s[i] and the number of its bytes; 0 when
// the bytes there are no well-formed UTF-8 (a stray or missing continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF).
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t* cp);

// `cp` (at most U+10FFFF) in UTF-8, after *out.
void AppendUtf8(std::string* out, uint32_t cp);

// True when `s` is well-formed UTF-8 throughout.
bool IsUtf8(const std::string& s);

}  // namespace sfxpack

#endif
