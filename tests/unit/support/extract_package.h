// SPDX-License-Identifier: Zlib
// Test-side packages for the extraction and clean-up tests: a temporary work
// area and a package file (a stand-in program image followed by records
// written by hand, see package_bytes.h) with the descriptor that describes it.
#ifndef EXTRACT_PACKAGE_H
#define EXTRACT_PACKAGE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "package/descriptor.h"
#include "tests/support/file_bytes.h"
#include "tests/support/package_bytes.h"

// A fresh directory under /tmp, removed with everything in it on
// destruction; the current directory is saved and restored, since the code
// under test changes it.
class ExtractTempDir {
public:
    ExtractTempDir();
    ~ExtractTempDir();
    // The directory as the seam takes it: "C:\tmp\...\" with a final
    // backslash (the native seam drops the drive).
    std::string Win() const { return win_; }
    // A path below the directory, given with backslashes, for the host.
    std::string Host(const std::string& relative = "") const;

private:
    std::string host_;
    std::string win_;
    std::string savedCwd_;
};

// A package file: a stand-in program image followed by the records.
class ExtractPackageBuilder : public PackageBuilder {
public:
    int32_t imageSize = 64;  // bytes of stand-in program image before the records

    // Write the image and the records to `hostPath` and return the
    // descriptor: record count and block total as added, packageSize the
    // file's length.
    PackageDescriptor Write(const std::string& hostPath) const;
};

// The descriptor's 404 stored bytes, as the resource holds them.
std::vector<unsigned char> ExtractEncodeDescriptor(const PackageDescriptor& d);

// Whole-file helpers for the host side.
bool ExtractFileExists(const std::string& hostPath);
bool ExtractIsDir(const std::string& hostPath);

#endif
