// Helpers for the package tool's tests: scratch directories, files, and
// running commands (the real sfxpack binary, unzip, python3).
#ifndef PACKAGE_TEST_SUPPORT_H
#define PACKAGE_TEST_SUPPORT_H

#include <string>
#include <vector>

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

// The sfxpack binary under test (SFXPACK in the environment), quoted.
std::string Sfxpack();

}  // namespace package_test

#endif
