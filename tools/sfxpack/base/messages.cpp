// SPDX-License-Identifier: Zlib
// The words of sfxpack's messages.
#include "sfxpack/base/messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sfxpack/base/utf8.h"

namespace sfxpack {
namespace {

// Takes an unsigned char so that a byte of 0x80 or more is not sign-extended: 0xE9 gives \xE9,
// four characters that fit b.
std::string Hex(unsigned char c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", c);
    return b;
}

}  // namespace

std::string Shown(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        // Has a value only where DecodeUtf8 returned a count, hence the n > 0 test ahead of the
        // comparisons.
        uint32_t cp;
        size_t n = DecodeUtf8(name, i, &cp);
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F).
        bool control = n > 0 && (cp < 0x20 || (cp >= 0x7F && cp < 0xA0));
        if (n == 0 || control) {
            // A malformed byte is escaped alone and decoding resumes at the next one; a control
            // goes with its whole sequence, so U+0085 becomes \xC2\x85.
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
    return isDirectory ? FileError(path, EISDIR) : Shown(path) + ": not a regular file";
}

// Eight digits and the terminator fill b exactly; 0xBEEF gives 0000BEEF.
std::string Hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// The warnings come first, one a line, so the closing line with the count ends without a newline.
std::string StrictError(const std::vector<std::string>& warnings) {
    std::string out;
    for (const std::string& w : warnings) out += w + "\n";
    return out + Count(warnings.size(), "warning", "warnings") + "; --strict makes them errors, nothing was written";
}

void PrintWarnings(std::FILE* diag, const std::vector<std::string>& warnings) {
    if (diag)
        for (const std::string& w : warnings) std::fprintf(diag, "sfxpack: warning: %s\n", w.c_str());
}

std::string Count(uint64_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// The date is the low half, the time the high half: 0x00000021 gives 1980-01-01 00:00:00. Seconds
// are kept halved, so the text shows even ones.
std::string DosDateTimeText(uint32_t dosDateTime) {
    unsigned date = dosDateTime & 0xFFFF, time = dosDateTime >> 16;
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return b;
}

}  // namespace sfxpack
