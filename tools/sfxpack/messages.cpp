// The words of sfxpack's messages.
#include "sfxpack/messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sfxpack {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t SequenceLength(const std::string& s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    // A continuation byte (0x80 to 0xBF) or one from 0xF8 up cannot start a sequence and gives 0.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Callers keep i below s.size(), so the subtraction cannot wrap; a sequence cut off by the end
    // is refused before its missing bytes are read.
    if (n == 0 || s.size() - i < n) return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (t & 0x3F);
    }
    // Indexed by n, the smallest code point that needs n bytes: C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string Hex(unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    return b;
}

}  // namespace

bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Shown(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        size_t n = SequenceLength(name, i);
        unsigned char c = (unsigned char)name[i];
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F: C2 80..9F).
        bool control = n == 1 ? (c < 0x20 || c == 0x7F) : n == 2 && c == 0xC2 && (unsigned char)name[i + 1] < 0xA0;
        if (n == 0 || control) {
            // An invalid sequence gives up one byte only, so decoding resumes at the next: E2 82
            // 41 becomes \xE2\x82A.
            size_t bytes = n == 0 ? 1 : n;
            for (size_t k = 0; k < bytes; ++k) out += Hex((unsigned char)name[i + k]);
            i += bytes;
        } else {
            out.append(name, i, n);
            i += n;
        }
    }
    return out;
}

std::string FileError(const std::string& path, int err) { return Shown(path) + ": " + std::strerror(err); }

std::string NotARegularFile(const std::string& path, bool isDirectory) {
    // EISDIR gives a folder the system's own wording.
    return isDirectory ? FileError(path, EISDIR) : Shown(path) + ": not a regular file";
}

std::string Count(uint64_t n, const char* singular, const char* plural) {
    // Zero takes the plural.
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace sfxpack
