// SPDX-License-Identifier: Zlib
#include "tests/support/file_bytes.h"

#include <fstream>
#include <sstream>

// Moves whole files between disk and memory in binary mode, so that line endings and zero bytes
// stay as they are.
std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    // A bare file name has no parent to create.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}
