// SPDX-License-Identifier: Zlib
// The words of sfxpack's messages, in one place: a name as every message and
// listing shows it, and one wording for each cause of a failure, so that
// every command says the same thing in the same words.
#ifndef SFXPACK_MESSAGES_H
#define SFXPACK_MESSAGES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sfxpack {

// A name (UTF-8) as messages and listings show it: control characters and
// bytes that are not UTF-8 as \xNN, so that a name cannot break a line or
// hide what it is.
std::string Shown(const std::string& name);

// "PATH: CAUSE" for an OS failure (errno), the cause as the C library words
// it; the path shown as Shown() shows names.
std::string FileError(const std::string& path, int err);

// "PATH: is not a regular file" or the FileError of EISDIR for a directory:
// what every command says of a package or file that is none.
std::string NotARegularFile(const std::string& path, bool isDirectory);

// A CRC-32 as listings show it: eight hex digits in capitals.
std::string Hex32(uint32_t v);

// A run's warnings under --strict, as its error: each warning, then how
// many there are and that nothing was written.
std::string StrictError(const std::vector<std::string>& warnings);
// Each warning as "sfxpack: warning: TEXT" on `diag` (null: nowhere).
void PrintWarnings(std::FILE* diag, const std::vector<std::string>& warnings);

// "1 file", "2 files".
std::string Count(uint64_t n, const char* singular, const char* plural);

// A record's dosDateTime as "YYYY-MM-DD HH:MM:SS".
std::string DosDateTimeText(uint32_t dosDateTime);

}  // namespace sfxpack

#endif
