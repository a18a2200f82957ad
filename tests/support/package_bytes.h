// SPDX-License-Identifier: Zlib
// Package bytes written by hand, for tests that need what sfxpack never
// writes: payload records with scrambled names (any name, any length field),
// one-member stored ZIP archives under any member name, and the record stream
// of a package with the descriptor that describes it.
#ifndef SFX_TEST_PACKAGE_BYTES_H
#define SFX_TEST_PACKAGE_BYTES_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "package/descriptor.h"

// 30 August 1999, 15:58:08: time 0x7F44 in the high half, date 0x271E low;
// also the time of every member StoredZip writes.
enum : uint32_t { SAMPLE_DOS_TIME = 0x7F44271Eu };

// A ZIP archive whose members (name, data) are stored (method 0), in the
// order given, each with these external attributes.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members,
                      uint32_t externalAttributes = 0);

// One payload record: the stored name scrambled, the date and time, the data.
std::string RecordBytes(const std::string& storedName, uint32_t dosDateTime, const std::string& data);
// A record header with any name length and data size, for malformed records;
// `name` is scrambled, and `data` follows the header as it is.
std::string RawRecord(int32_t nameLength, const std::string& name, uint32_t dosDateTime, int32_t dataSize,
                      const std::string& data);

// The records of a package and the descriptor fields that follow from them.
class PackageBuilder {
public:
    std::string pathPrefix;
    std::string command;
    uint32_t memberAttributes = 0;  // external attributes of the members Add writes

    // A record whose archive holds `content` under the stored name's file
    // name (what follows its last backslash).
    void Add(const std::string& storedName, const std::string& content, uint32_t dosDateTime = SAMPLE_DOS_TIME);
    // A record whose archive holds `content` as `memberName`.
    void AddNamed(const std::string& storedName, const std::string& memberName, const std::string& content,
                  uint32_t dosDateTime = SAMPLE_DOS_TIME);
    // Any record bytes; `blocks` is its share of the block total.
    void AddRaw(const std::string& record, int32_t blocks);

    // The descriptor of these records behind `dataOffset` bytes of program
    // image: the rest as a bare stub's placeholder holds it (all zero but
    // magic and version), packageSize the image and the records together,
    // the block total at least 1.
    PackageDescriptor Describe(int32_t dataOffset) const;

    int32_t records = 0;
    int32_t blocks = 0;
    std::string stream;
};

#endif
