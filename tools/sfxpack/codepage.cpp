// Code-page conversion over iconv, or over MultiByteToWideChar and
// WideCharToMultiByte in the Windows build.
#include "sfxpack/codepage.h"

#include <errno.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#include <locale.h>
#include <wctype.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sfxpack {

bool CodePageSupported(int codePage) {
    switch (codePage) {
    case 437: case 850: case 852: case 866: case 874: case 932:
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256:
    case 1257: case 1258:
        return true;
    default:
        return false;
    }
}

static std::string IconvName(int codePage) { return "CP" + std::to_string(codePage); }

#ifdef _WIN32
// Through UTF-16. Strict both ways: a byte that is no character of the code
// page, or a character the code page lacks (no best-fit substitutes), fails.
static bool ToWide(const std::string& in, UINT cp, std::wstring* out) {
    out->clear();
    if (in.empty()) return true;
    int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), nullptr, 0);
    if (n <= 0) return false;
    out->resize((size_t)n);
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), &(*out)[0], n) == n;
}

static bool FromWide(const std::wstring& in, UINT cp, std::string* out) {
    out->clear();
    if (in.empty()) return true;
    BOOL usedDefault = FALSE;
    bool utf8 = cp == CP_UTF8;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(cp, flags, in.data(), (int)in.size(), nullptr, 0, nullptr,
                                utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->resize((size_t)n);
    n = WideCharToMultiByte(cp, flags, in.data(), (int)in.size(), &(*out)[0], n, nullptr,
                            utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    // The round trip tells a real character from a substitute.
    if (!utf8) {
        std::wstring back;
        if (!ToWide(*out, cp, &back) || back != in) return false;
    }
    return true;
}

static UINT CodePageOf(const char* name) { return std::string(name) == "UTF-8" ? CP_UTF8 : (UINT)std::atoi(name + 2); }

static bool Convert(const std::string& in, const char* to, const char* from, std::string* out, size_t* stopAt) {
    std::wstring wide;
    bool ok = ToWide(in, CodePageOf(from), &wide) && FromWide(wide, CodePageOf(to), out);
    if (!ok && stopAt) {
        // The first byte that does not convert on its own (single-byte
        // pages; a double-byte page reports the whole text).
        *stopAt = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            std::wstring w;
            std::string o;
            if (!ToWide(in.substr(i, 1), CodePageOf(from), &w) || !FromWide(w, CodePageOf(to), &o)) {
                *stopAt = i;
                break;
            }
        }
    }
    if (ok && stopAt) *stopAt = in.size();
    return ok;
}
#else

// One whole conversion; false at the first byte that does not convert.
// `stopAt` receives the input offset of that byte.
static bool Convert(const std::string& in, const char* to, const char* from, std::string* out,
                    size_t* stopAt) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return false;
    out->clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[1024];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out->append(buf, (size_t)(dst - buf));
        if (rc == (size_t)-1 && errno != E2BIG) {
            ok = false;
            break;
        }
        // glibc counts characters it replaced "irreversibly"; none is
        // acceptable in a name.
        if (rc != (size_t)-1 && rc > 0) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == (size_t)-1) ok = false;
        out->append(buf, (size_t)(dst - buf));
    }
    if (stopAt) *stopAt = in.size() - srcLeft;
    iconv_close(cd);
    return ok;
}
#endif

bool Utf8ToCodePage(const std::string& utf8, int codePage, std::string* out) {
    if (!CodePageSupported(codePage)) return false;
    return Convert(utf8, IconvName(codePage).c_str(), "UTF-8", out, nullptr);
}

bool CodePageToUtf8Exact(const std::string& bytes, int codePage, std::string* out) {
    if (!CodePageSupported(codePage)) return false;
    bool ascii = true;
    for (unsigned char c : bytes) ascii = ascii && c < 0x80;
    if (ascii) {  // every supported code page keeps ASCII as it is
        *out = bytes;
        return true;
    }
    return Convert(bytes, "UTF-8", IconvName(codePage).c_str(), out, nullptr);
}

std::string CodePageToUtf8(const std::string& bytes, int codePage) {
    std::string result;
    std::string rest = bytes;
    while (!rest.empty()) {
        std::string part;
        size_t stop = 0;
        if (Convert(rest, "UTF-8", IconvName(codePage).c_str(), &part, &stop)) {
            result += part;
            break;
        }
        // Keep what converted, show the byte that did not, go on after it.
        std::string head;
        size_t headStop = 0;
        if (stop > 0) Convert(rest.substr(0, stop), "UTF-8", IconvName(codePage).c_str(), &head, &headStop);
        result += head;
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", (unsigned char)rest[stop]);
        result += esc;
        rest.erase(0, stop + 1);
    }
    return result;
}

#ifdef _WIN32
std::string UpperCaseForWindows(const std::string& utf8) {
    std::wstring wide;
    if (!ToWide(utf8, CP_UTF8, &wide)) return utf8;
    if (!wide.empty()) CharUpperBuffW(&wide[0], (DWORD)wide.size());
    std::string out;
    return FromWide(wide, CP_UTF8, &out) ? out : utf8;
}
#else
std::string UpperCaseForWindows(const std::string& utf8) {
    // The C library's Unicode case mapping, from a UTF-8 locale of its own
    // (the process's locale is left alone); without one, ASCII only.
    static locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = (unsigned char)utf8[i];
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (n > utf8.size() - i) n = 1;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)utf8[i + k] & 0x3F);
        uint32_t up = cp;
        if (n == 1 && c >= 0x80) up = c;  // not UTF-8: kept
        else if (utf8Locale != (locale_t)0) up = (uint32_t)towupper_l((wint_t)cp, utf8Locale);
        else if (cp >= 'a' && cp <= 'z') up = cp - 32;
        if (up == cp) {
            out.append(utf8, i, n);
        } else if (up < 0x80) {
            out += (char)up;
        } else if (up < 0x800) {
            out += (char)(0xC0 | (up >> 6));
            out += (char)(0x80 | (up & 0x3F));
        } else if (up < 0x10000) {
            out += (char)(0xE0 | (up >> 12));
            out += (char)(0x80 | ((up >> 6) & 0x3F));
            out += (char)(0x80 | (up & 0x3F));
        } else {
            out += (char)(0xF0 | (up >> 18));
            out += (char)(0x80 | ((up >> 12) & 0x3F));
            out += (char)(0x80 | ((up >> 6) & 0x3F));
            out += (char)(0x80 | (up & 0x3F));
        }
        i += n;
    }
    return out;
}
#endif

}  // namespace sfxpack
