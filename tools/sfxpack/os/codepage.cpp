// SPDX-License-Identifier: Zlib
// Code-page conversion over the system's converter (os_files: iconv, or
// MultiByteToWideChar and WideCharToMultiByte on Windows).
#include "sfxpack/os/codepage.h"

#include <cstdio>

#include "sfxpack/os/os_files.h"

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

bool Utf8ToCodePage(const std::string& utf8, int codePage, std::string* out) {
    if (!CodePageSupported(codePage)) return false;
    return os::ConvertCodePage(utf8, os::UTF8_CODE_PAGE, codePage, out, nullptr);
}

bool CodePageToUtf8Exact(const std::string& bytes, int codePage, std::string* out) {
    if (!CodePageSupported(codePage)) return false;
    bool ascii = true;
    for (unsigned char c : bytes) ascii = ascii && c < 0x80;
    if (ascii) {  // every supported code page keeps ASCII as it is
        *out = bytes;
        return true;
    }
    return os::ConvertCodePage(bytes, codePage, os::UTF8_CODE_PAGE, out, nullptr);
}

std::string CodePageToUtf8(const std::string& bytes, int codePage) {
    std::string result;
    std::string rest = bytes;
    while (!rest.empty()) {
        std::string part;
        size_t stop = 0;
        if (os::ConvertCodePage(rest, codePage, os::UTF8_CODE_PAGE, &part, &stop)) {
            result += part;
            break;
        }
        // Keep what converted, show the byte that did not, go on after it.
        std::string head;
        size_t headStop = 0;
        if (stop > 0) os::ConvertCodePage(rest.substr(0, stop), codePage, os::UTF8_CODE_PAGE, &head, &headStop);
        result += head;
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", (unsigned char)rest[stop]);
        result += esc;
        rest.erase(0, stop + 1);
    }
    return result;
}

std::string UpperCaseForWindows(const std::string& utf8) { return os::UpperCase(utf8); }

}  // namespace sfxpack
