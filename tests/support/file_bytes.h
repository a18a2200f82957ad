// SPDX-License-Identifier: Zlib
// Whole files as byte strings, for the tests on the host side.
#ifndef SFX_TEST_FILE_BYTES_H
#define SFX_TEST_FILE_BYTES_H

#include <filesystem>
#include <string>

// The file's bytes; empty when it is missing.
std::string ReadBytes(const std::filesystem::path& file);
// Write `bytes` to `file` (replacing it), making the parent directories.
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

#endif
