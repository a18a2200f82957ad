// SPDX-License-Identifier: Zlib
// Reading a record's ZIP archive, in bounded pieces of the package, with
// the same rules as the stub's archive reader (archive/zip_format.h): the end
// record is the last signature within the last EOCD_SEARCH_SPAN bytes, the
// central directory walk alone decides the members, the local header
// contributes only its name and extra field lengths. Used to list members
// and to explain why an archive would fail.
#ifndef SFXPACK_ZIP_INSPECT_H
#define SFXPACK_ZIP_INSPECT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "sfxpack/read/package_source.h"

namespace sfxpack {

// A record's archive: `size` bytes of the package from `base`.
struct ZipSpan {
    const PackageSource* source;
    uint64_t base;
    uint64_t size;
};

struct ZipEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
};

struct ZipDirectory {
    bool endFound = false;
    std::vector<ZipEntry> entries;
    // Empty when the walk ended at the end record; else why it stopped.
    std::string walkProblem;
};

// The central directory, as far as the reader's walk goes. At most
// ARCHIVE_MEMBER_MAX entries are listed (the reader stops there too).
ZipDirectory ReadZipDirectory(const ZipSpan& zip);
ZipDirectory ReadZipDirectory(const unsigned char* data, size_t size);

// True when the stub's reader has a decompressor for the entry: not
// encrypted, stored or deflated.
bool ZipEntrySupported(const ZipEntry& e);

struct ZipMemberCheck {
    uint32_t crc32 = 0;     // of the bytes the member inflates to
    uint64_t size = 0;      // how many
    std::string problem;    // empty when the data is sound and the CRC matches
};

// The entry's bytes as the reader reads them: from where the local header's
// lengths place its data, no more than the archive holds, stored or the
// deflate stream inflated to its end. Each piece goes to `sink` (when
// given) as it is read; crc32 and size are of all of them. `problem` says
// only where reading stopped (the local header outside the archive, a read
// that failed, deflate data damaged or cut short); it judges neither the
// CRC-32 nor a stored member's length.
ZipMemberCheck ReadZipMember(const ZipSpan& zip, const ZipEntry& e,
                             const std::function<void(const unsigned char*, size_t)>& sink = {});

// Decompress the entry as the reader does (ReadZipMember) and check its
// CRC-32 and a stored member's length.
ZipMemberCheck CheckZipMember(const ZipSpan& zip, const ZipEntry& e);
ZipMemberCheck CheckZipMember(const unsigned char* data, size_t size, const ZipEntry& e);

// Where the entry's data starts in the archive, as the local header's name
// and extra field lengths place it; false when the header is not there.
bool ZipDataStart(const ZipSpan& zip, const ZipEntry& e, uint64_t* start);

// The uncompressed size the entry's local header records; false when the
// header is not there or defers its sizes to a data descriptor (flag bit 3).
bool ZipLocalUncompressedSize(const ZipSpan& zip, const ZipEntry& e, uint32_t* size);

}  // namespace sfxpack

#endif
