// SPDX-License-Identifier: Zlib
// diff: two packages side by side, their settings and their records. Records
// are matched by their stored name (as text, so that packages in two code
// pages compare); a record whose size, date or CRC-32 differs is changed,
// and so is one whose member's bytes differ though those agree: "equal"
// means the stub writes the same files.
#ifndef SFXPACK_PACKAGE_DIFF_H
#define SFXPACK_PACKAGE_DIFF_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sfxpack/base/json.h"
#include "sfxpack/read/package_reader.h"
#include "sfxpack/read/signature_reader.h"

namespace sfxpack {

// One package as diff reads it: its scan and its program image (the bytes
// before the records).
struct DiffInput {
    std::string path;
    PackageScan scan;
    std::vector<unsigned char> image;
    // The package's bytes, kept open for the records' contents; null: the
    // records are compared by their facts alone.
    std::shared_ptr<PackageSource> source;
    PackageSignature signature;  // what follows the records
};

struct SettingChange {
    std::string name, a, b;  // as shown: "Demo 1.2", "set", "(none)"
    // As info --json has them: the field's name ("productName",
    // "versionInfo.strings.CompanyName") and the values (null for none, true
    // and false, numbers).
    std::string key;
    Json jsonA, jsonB;
};

struct RecordFacts {
    std::string name;  // UTF-8
    uint64_t size = 0;
    std::string dateTime;
    uint32_t crc32 = 0;
    bool known = false;  // the archive's one member was read
};

struct RecordChange {
    RecordFacts a, b;
    bool otherBytes = false;  // the facts agree, the member's bytes do not
};

struct PackageDiff {
    std::vector<SettingChange> settings;
    std::vector<RecordFacts> added, removed;
    std::vector<RecordChange> changed;
    uint32_t unchanged = 0;
    bool Equal() const { return settings.empty() && added.empty() && removed.empty() && changed.empty(); }
};

// Both inputs scanned and sound (the caller checks); `stub` is the stub the
// stub parts are compared through (the built-in one).
PackageDiff DiffPackages(const DiffInput& a, const DiffInput& b, const std::vector<unsigned char>& stub);

}  // namespace sfxpack

#endif
