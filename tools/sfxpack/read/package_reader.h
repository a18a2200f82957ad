// SPDX-License-Identifier: Zlib
// Reading a package the way the stub reads it: the descriptor from the
// image's resource, then the record stream through the stub's own record
// readers; for verify also each record's archive, through both an
// explaining reader and the stub's real archive reader.
#ifndef SFXPACK_PACKAGE_READER_H
#define SFXPACK_PACKAGE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/descriptor.h"
#include "package/record.h"
#include "sfxpack/image/package_metadata.h"
#include "sfxpack/read/package_source.h"
#include "sfxpack/image/pe_resources.h"
#include "sfxpack/read/zip_inspect.h"

namespace sfxpack {

// A record's header as a scan keeps it: what the stub's reader derived
// (a PayloadRecord, four buffers of 261 bytes) held in strings of the
// names' own lengths, so that a scan of many tiny records stays small.
struct RecordHeader {
    int32_t nameLength = 0;
    std::string name;         // descrambled
    std::string relativeDir;  // the directory part without the prefix's length, "" or ending in '\\'
    std::string fileName;     // after the last backslash
    uint32_t dosDateTime = 0;
    int32_t dataSize = 0;
};

struct RecordView {
    int index = 0;             // 1-based, as reported
    uint64_t offset = 0;       // of the record in the package
    RecordHeader rec;          // names descrambled and derived
    uint64_t dataOffset = 0;   // of the archive in the package
    ZipDirectory zip;
    bool oneMember = false;    // zip.entries.size() == 1
};

struct Problem {
    int record = 0;            // 0: the package as a whole
    std::string name;          // the record's stored name, UTF-8 for display
    std::string text;
};

struct PackageScan {
    uint64_t fileLength = 0;
    std::vector<unsigned char> image;  // the program image the descriptor was read from
    bool descriptorFound = false;
    ResourceLocation location;
    ExtractResult descriptorResult = EXTRACT_NO_DESCRIPTOR;
    PackageDescriptor descriptor;
    bool walkComplete = false;   // every record's header and data was read
    uint64_t recordsEnd = 0;     // where the last record read ends
    int64_t blocks = 0;          // sum of the block counts read
    std::vector<RecordView> records;
    std::vector<Problem> problems;
    PackageIdentity identity;    // the metadata, and the code page the names were read in
    size_t digestProblems = 0;   // of `problems`, those of the record digest (the last ones)
    // Of `problems`, those of records the stub extracts all the same, but
    // not as the package describes them: a member that inflates to another
    // size than its archive records, a chunk index that does not prove
    // itself (extract then reads the member in one stream, as the stub).
    size_t describedOtherwise = 0;
    // The records (0-based) whose chunk index entry does not prove itself.
    std::vector<uint32_t> unprovenChunks;
};

struct ScanOptions {
    unsigned char key[SCRAMBLE_KEY_SIZE];
    int codePage = 0;            // 0: the package's own (its metadata's, else 1252)
    bool checkArchives = false;  // verify: inflate, CRC, the stub's reader, the record digest
    int jobs = 0;                // threads for the archives; 0: all cores
    ScanOptions();
};

// Scan a package, read in bounded pieces. Problems are recorded in the
// stub's order: the descriptor resource, its fields, the file length, then
// record by record (name, date and size, data, archive), then the
// descriptor's totals against the records. The walk stops where the stub
// could not go on. The archives are checked on several threads.
void ScanPackage(const PackageSource& source, const ScanOptions& options, PackageScan* out);
void ScanPackage(const std::vector<unsigned char>& bytes, const ScanOptions& options, PackageScan* out);
void ScanPackage(const unsigned char* bytes, size_t size, const ScanOptions& options, PackageScan* out);

// What keeps the stub's archive reader from unpacking a record's archive,
// in words ("archive: ..."), for verify and extract alike: as far as the
// archive's directory shows (damaged, not one member, a member the reader
// does not take, a member not named as the record's file), and what
// inflating the members' data finds (damaged, cut short, another CRC-32).
std::vector<std::string> ArchiveDirectoryProblems(const RecordView& v, int codePage);
std::vector<std::string> ArchiveDataProblems(const RecordView& v, const ZipSpan& zip, int codePage);

// A problem as the commands report it: "PACKAGE: record N (NAME): TEXT",
// or "PACKAGE: TEXT" for the package as a whole.
std::string ProblemLine(const Problem& p, const std::string& package);

// A stored name (code-page bytes) for display.
std::string DisplayName(const char* name, int codePage);
inline std::string DisplayName(const std::string& name, int codePage) { return DisplayName(name.c_str(), codePage); }

}  // namespace sfxpack

#endif
