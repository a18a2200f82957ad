// SPDX-License-Identifier: Zlib
// Helpers for the package tool's tests: scratch directories, files, and
// running commands (the real sfxpack binary, unzip, python3).
#ifndef PACKAGE_TEST_SUPPORT_H
#define PACKAGE_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "sfxpack/image/pe_resources.h"
#include "tests/support/file_bytes.h"

namespace package_test {

// A fresh directory under TMPDIR, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

bool Exists(const std::string& path);
// Names in a directory (not recursive), sorted.
std::vector<std::string> ListDir(const std::string& dir);

// Run a shell command; its stdout and stderr together land in `output`.
// Returns the exit status (or -1 when it did not exit normally).
int RunShell(const std::string& command, std::string* output = nullptr);
std::string Quote(const std::string& s);

// What a package holds, read with the stub's own readers: the descriptor
// and every record, its archive's bytes included.
struct ReadBack {
    PackageDescriptor desc;
    ExtractResult descResult = EXTRACT_NO_DESCRIPTOR;
    sfxpack::ResourceLocation loc;
    struct Rec {
        std::string name, relativeDir, fileName;
        uint32_t dosDateTime;
        std::string data;
        uint64_t dataOffset;  // of the archive in the package
    };
    std::vector<Rec> records;
    int64_t blocks = 0;
    uint64_t end = 0;
};
// Fails the calling test (ASSERT) when the package does not read.
void ReadPackage(const std::string& path, ReadBack* out);

// The sfxpack binary under test (SFXPACK in the environment), quoted.
std::string Sfxpack();

}  // namespace package_test

#endif
