// SPDX-License-Identifier: Zlib
// Package files and host-side file helpers for the extraction tests.
#include "support/extract_package.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ToBackslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

ExtractTempDir::ExtractTempDir() {
    char cwd[4096];
    savedCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    char tmpl[] = "/tmp/extract_XXXXXX";
    host_ = mkdtemp(tmpl);
    win_ = "C:" + ToBackslashes(host_) + "\\";
}

ExtractTempDir::~ExtractTempDir() {
    // Step out first, since the process may still be inside the directory that is about to be
    // removed.
    if (chdir(savedCwd_.c_str()) != 0) {
        // The saved directory is gone; the next test sets its own.
    }
    std::error_code ec;
    std::filesystem::remove_all(host_, ec);
}

std::string ExtractTempDir::Host(const std::string& relative) const {
    std::string r = relative;
    for (char& c : r)
        if (c == '\\') c = '/';
    return r.empty() ? host_ : host_ + "/" + r;
}

PackageDescriptor ExtractPackageBuilder::Write(const std::string& hostPath) const {
    // The stream starts right after imageSize filler bytes, and Describe is given that same
    // number; it must not be negative.
    WriteBytes(hostPath, std::string((size_t)imageSize, 'I') + stream);
    return Describe(imageSize);
}

std::vector<unsigned char> ExtractEncodeDescriptor(const PackageDescriptor& d) {
    std::vector<unsigned char> out(DESCRIPTOR_SIZE);
    EncodeDescriptorWith(scrambleKey, &d, out.data());
    return out;
}

bool ExtractFileExists(const std::string& hostPath) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing, and so does a directory.
    return lstat(hostPath.c_str(), &st) == 0;
}

bool ExtractIsDir(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

