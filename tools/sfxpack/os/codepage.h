// SPDX-License-Identifier: Zlib
// Names and texts between the file system's UTF-8 and the package's ANSI
// code page, the one the stub reads them in.
#ifndef SFXPACK_CODEPAGE_H
#define SFXPACK_CODEPAGE_H

#include <string>

namespace sfxpack {

// True for the code pages a package may be built for: the single-byte
// Windows and OEM code pages, and 932, the one double-byte code page whose
// lead bytes the native core knows how to step over.
bool CodePageSupported(int codePage);

// UTF-8 to the code page. False (and `out` unspecified) when the text is not
// valid UTF-8 or holds a character the code page cannot represent.
bool Utf8ToCodePage(const std::string& utf8, int codePage, std::string* out);

// The code page to UTF-8 for display; bytes that do not convert are shown
// as \xNN.
std::string CodePageToUtf8(const std::string& bytes, int codePage);

// The code page to UTF-8 for a file name: false when a byte does not
// convert (a name on disk is never guessed).
bool CodePageToUtf8Exact(const std::string& bytes, int codePage, std::string* out);

// A UTF-8 name in capitals as Windows compares names (its file systems
// ignore the case of letters, also beyond ASCII: e and E, é and É). Bytes
// that are not UTF-8 are kept as they are.
std::string UpperCaseForWindows(const std::string& utf8);

}  // namespace sfxpack

#endif
