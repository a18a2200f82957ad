// Test-side packages for the extraction and clean-up tests: a temporary work
// area, one-member stored ZIP archives, payload records with scrambled names,
// and a package file (a stand-in program image followed by the records) with
// the descriptor that describes it.
#ifndef EXTRACT_PACKAGE_H
#define EXTRACT_PACKAGE_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "package/descriptor.h"

// 30 August 1999, 15:58:08: time 0x7F44 in the high half, date 0x271E low.
enum : uint32_t { EXTRACT_SAMPLE_DOS_TIME = 0x7F44271Eu };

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

// A ZIP archive whose members are stored (method 0), in the order given.
std::string ExtractStoredZip(const std::vector<std::pair<std::string, std::string>>& members);

// One payload record: the stored name scrambled, the date and time, the data.
std::string ExtractRecordBytes(const std::string& storedName, uint32_t dosDateTime,
                               const std::string& data);
// A record header with any name length and data size, for malformed records;
// `name` is scrambled, and `data` follows the header as it is.
std::string ExtractRawRecord(int32_t nameLength, const std::string& name, uint32_t dosDateTime,
                             int32_t dataSize, const std::string& data);

class ExtractPackageBuilder {
public:
    std::string pathPrefix;
    std::string command;
    int32_t imageSize = 64;  // bytes of stand-in program image before the records

    // A record whose archive holds `content` under the stored name's file name.
    void Add(const std::string& storedName, const std::string& content,
             uint32_t dosDateTime = EXTRACT_SAMPLE_DOS_TIME);
    // Any record bytes; `blocks` is its share of the block total.
    void AddRaw(const std::string& record, int32_t blocks);

    // Write the image and the records to `hostPath` and return the
    // descriptor: record count and block total as added, packageSize the
    // file's length.
    PackageDescriptor Write(const std::string& hostPath) const;

    int32_t records = 0;
    int32_t blocks = 0;
    std::string stream;
};

// The descriptor's 404 stored bytes, as the resource holds them.
std::vector<unsigned char> ExtractEncodeDescriptor(const PackageDescriptor& d);

// Whole-file helpers for the host side.
bool ExtractFileExists(const std::string& hostPath);
bool ExtractIsDir(const std::string& hostPath);
std::string ExtractReadFile(const std::string& hostPath);
void ExtractWriteFile(const std::string& hostPath, const std::string& bytes);

#endif
