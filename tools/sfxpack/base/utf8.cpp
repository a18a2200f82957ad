// SPDX-License-Identifier: Zlib
// UTF-8 decoded and encoded.
//
// Format notes: a code point below 0x80 is one byte; above, a lead byte
// 110xxxxx, 1110xxxx or 11110xxx gives the count (2 to 4) and the first
// bits, each continuation byte 10xxxxxx six more. The shortest form is the
// only valid one, and U+D800..U+DFFF (UTF-16's surrogates) are no
// characters.
#include "sfxpack/base/utf8.h"

namespace sfxpack {

size_t DecodeUtf8(const std::string& s, size_t i, uint32_t* cp) {
    unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || s.size() - i < n) return 0;
    uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80) return 0;
        v = (v << 6) | (t & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kSmallest[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        *out += (char)cp;
    } else if (cp < 0x800) {
        *out += (char)(0xC0 | (cp >> 6));
        *out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += (char)(0xE0 | (cp >> 12));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    } else {
        *out += (char)(0xF0 | (cp >> 18));
        *out += (char)(0x80 | ((cp >> 12) & 0x3F));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    }
}

bool IsUtf8(const std::string& s) {
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        size_t n = DecodeUtf8(s, i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace sfxpack
