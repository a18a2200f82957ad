// SPDX-License-Identifier: Zlib
// The package metadata: what sfxpack records about a package for itself, in
// a resource of its own that the stub never reads (RT_RCDATA, name
// "SFXPACKMETA", language 0x040A): the names' code page, the tool's version,
// the SOURCE_DATE_EPOCH used, a SHA-256 over the record stream, the CRC-32 of
// every record, and the chunk index of records deflated in independent chunks.
//
// Format notes. All integers little-endian.
//
//   offset 0   8 bytes  magic "SFXPMETA"
//   offset 8   u16      format version, 1; a reader refuses another version
//                       (adding a field does not change it; changing the
//                       meaning of one does)
//   offset 10  fields, one after the other up to the end of the resource:
//              u16 tag, u32 length, then `length` bytes of value.
//              A reader skips tags it does not know.
//
//   tag 1  code page        u32: the code page of the record names and texts
//   tag 2  tool version     the sfxpack version that built the package, UTF-8
//   tag 3  source epoch     i64: SOURCE_DATE_EPOCH of the build; absent when
//                           the files kept their own times
//   tag 4  record digest    32 bytes: SHA-256 over the record stream, from
//                           dataOffset to packageSize (every record's header,
//                           scrambled name, date, size and archive, in order)
//   tag 5  record CRCs      u32 per record: the CRC-32 of the whole record,
//                           so that a damaged record can be named
//   tag 6  chunk index      per chunked record: u32 record index (0-based, in
//                           stream order, ascending), u32 uncompressed chunk
//                           size, u32 chunk count n >= 1, then n - 1 u32
//                           offsets of chunks 2..n's first compressed byte
//                           within the member's compressed data (chunk 1
//                           starts at 0), strictly ascending
//
// The builder writes the stub image before the records, so the metadata is
// encoded first with placeholders (digest, CRCs and chunk offsets zero) and
// encoded again with the real values at the end: every field has a size
// fixed by what is known before compression (the record count, each chunked
// file's chunk count), so the second encoding has the same size and is
// patched over the first in place.
#ifndef SFXPACK_PACKAGE_METADATA_H
#define SFXPACK_PACKAGE_METADATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sfxpack/base/sha256.h"

namespace sfxpack {

enum { METADATA_RESOURCE_TYPE = 10, METADATA_FORMAT_VERSION = 1 };
extern const char kMetadataResourceName[];  // "SFXPACKMETA"

struct ChunkIndexEntry {
    uint32_t record = 0;     // 0-based index of the record in the stream
    uint32_t chunkSize = 0;  // uncompressed bytes per chunk; the last may hold fewer
    // Offset of each chunk's first compressed byte within the member's
    // compressed data; offsets[0] is 0. Its size is the chunk count.
    std::vector<uint32_t> offsets;
};

struct PackageMetadata {
    uint32_t codePage = 1252;
    std::string toolVersion;
    bool haveEpoch = false;
    int64_t sourceDateEpoch = 0;
    unsigned char recordDigest[SHA256_SIZE] = {};
    std::vector<uint32_t> recordCrcs;  // one per record, in stream order
    std::vector<ChunkIndexEntry> chunks;
};

// The chunk count of a file of `size` bytes cut into chunks of `chunkSize`
// (at least 1: an empty file is one empty chunk).
uint32_t ChunkCount(uint64_t size, uint32_t chunkSize);

std::vector<unsigned char> EncodeMetadata(const PackageMetadata& m);

// Decode untrusted bytes. False with the reason when the magic or version
// is wrong, a field runs past the end, or a known field is malformed.
bool DecodeMetadata(const unsigned char* data, size_t size, PackageMetadata* out, std::string* error);

// The metadata resource of an image (or of a whole package): false when it
// has none (a package built elsewhere: `error` empty) or it does not decode
// (`error` says why).
bool ReadPackageMetadata(const unsigned char* image, size_t size, PackageMetadata* out, std::string* error);

// What the reading commands take from the metadata: above all the code page
// of the names, unless one is given.
enum CodePageSource { CODE_PAGE_GIVEN, CODE_PAGE_STORED, CODE_PAGE_DEFAULT };
struct PackageIdentity {
    bool metadataFound = false;
    PackageMetadata metadata;
    std::string metadataProblem;  // a metadata resource that does not decode, or names a code page not supported
    int codePage = 1252;
    CodePageSource codePageSource = CODE_PAGE_DEFAULT;
};

// `givenCodePage` 0: none given, the stored one (else 1252) is used.
void ReadIdentity(const unsigned char* file, size_t size, int givenCodePage, PackageIdentity* out);

}  // namespace sfxpack

#endif
