// SPDX-License-Identifier: Zlib
// Helpers for the end-to-end extraction tests: source trees written from
// UTF-8 names, packages built with the real sfxpack at a fixed time, a byte
// model of a built package (its descriptor and record headers, located the
// way the stub reads them) to break it in ways sfxpack never writes, MS-DOS
// times, and listings of what a run left behind. Stored ZIP archives and
// noise bytes come from tests/support.
#ifndef SFX_E2E_EXTRACTION_SUPPORT_H
#define SFX_E2E_EXTRACTION_SUPPORT_H

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "support/wine_harness.h"

namespace e2e {

// Relative path (UTF-8, '/' separated) and content of one source file.
using SourceFile = std::pair<std::string, std::string>;

// Write the files below `dir` (folders created).
void WriteTree(const fs::path& dir, const std::vector<SourceFile>& files);

// `sfxpack build` of `source` into `package` with SOURCE_DATE_EPOCH set to
// `epoch`, so that every record carries that UTC time. The tool's output
// when it fails, else empty.
std::string BuildAt(const fs::path& source, const fs::path& package, long long epoch,
                    const std::vector<std::string>& options = {});

// ---- A package as bytes ----------------------------------------------------

// One record header as it stands in the package (offsets from the file's start).
struct RecordSpan {
    size_t start = 0;          // nameLength
    int32_t nameLength = 0;
    std::string name;          // descrambled
    size_t timeOffset = 0;     // dosDateTime
    uint32_t dosDateTime = 0;
    size_t sizeOffset = 0;     // dataSize
    int32_t dataSize = 0;
    size_t dataOffset = 0;     // first byte of the ZIP archive
    size_t end = 0;            // one past the record
};

struct PackageImage {
    std::string bytes;
    size_t descriptorOffset = 0;
    PackageDescriptor descriptor{};
    std::vector<RecordSpan> records;

    // Load a package written by sfxpack: find its descriptor (magic 404,
    // version 6, a data offset inside the file) and walk its records. False
    // when either cannot be done.
    bool Load(const fs::path& exe);
    void Save(const fs::path& exe) const;

    // Write `descriptor` back into its place (texts scrambled again).
    void StoreDescriptor();
    void PutLE32(size_t offset, uint32_t value);
    // Cut the file to `length` bytes and make packageSize agree, so that the
    // size check passes and the stream itself ends early.
    void TruncateKeepingSize(size_t length);
    // Replace record `i`'s archive; dataSize, packageSize and totalBlocks
    // follow, and the later records move.
    void ReplaceRecordData(size_t i, const std::string& zip);
    // Offset of the central directory header's CRC-32 of record `i`'s
    // (first) member.
    size_t CentralCrcOffset(size_t i) const;

private:
    bool WalkRecords();
};

// ---- Times -----------------------------------------------------------------

// The record field for a local date and time: the MS-DOS date in the low
// half, the time (seconds halved) in the high half.
uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);
// Seconds since 1970 of that date and time taken as UTC.
long long UtcSeconds(int year, int month, int day, int hour, int minute, int second);
// The file's st_mtime, or -1 when it cannot be read.
long long ModificationTime(const fs::path& file);

// ---- What a run left -----------------------------------------------------

// Every entry below `dir`, relative, '/' separated, folders with a final '/',
// sorted; empty when `dir` is missing.
std::vector<std::string> ListTree(const fs::path& dir);

// The bytes of a log holding these lines (UTF-8 in, cp1252 + CR LF out).
std::string LogOf(const std::vector<std::string>& lines);

// The work directory the stub makes of a TEMP value: ASCII letters upper
// case, a final backslash.
std::string WorkDirOf(const fs::path& temp);

}  // namespace e2e

#endif
