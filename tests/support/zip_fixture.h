// SPDX-License-Identifier: Zlib
// A tiny ZIP writer for tests: archives built byte by byte, with every field
// that a reader uses under the test's control, so that a fixture can show one
// fault (a wrong CRC, a local header that disagrees with the central one, a
// second end record in a comment).
#ifndef SFX_TEST_ZIP_FIXTURE_H
#define SFX_TEST_ZIP_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

struct ZipEntry {
    std::string name;          // the central directory's name
    std::string data;          // the bytes stored as the member's data
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t modTime = 0x8800; // 17:00:00
    uint16_t modDate = 0x5821; // 2024-01-01
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t externalAttributes = 0x20;
    // The local header's own name and extra field (by default the central
    // name and no extra), and the central header's extra field and comment.
    std::string localName;
    bool localNameSet = false;
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
    // Set by ZipAppendLocal; a test may change it before ZipAppendCentral.
    uint32_t localHeaderOffset = 0;
};

// A stored member of `content`, sizes and CRC-32 filled in.
ZipEntry ZipStored(const std::string& name, const std::string& content);
// A deflated member (raw deflate at `level`) of `content`.
ZipEntry ZipDeflated(const std::string& name, const std::string& content, int level = 9);

// The pieces of an archive, appended to `out`.
void ZipAppendLocal(std::string& out, ZipEntry& e);
void ZipAppendCentral(std::string& out, const ZipEntry& e);
void ZipAppendEnd(std::string& out, uint32_t centralOffset, uint16_t entries, uint32_t centralSize,
                  const std::string& comment = std::string());

// A complete archive: local headers and data in order, the central
// directory, the end record with `comment`. Offsets of the pieces are
// returned for tests that damage them.
struct ZipImage {
    std::string bytes;
    std::vector<uint32_t> centralOffsets; // of each central file header
    uint32_t centralOffset = 0;
    uint32_t endOffset = 0;
};
ZipImage ZipBuild(std::vector<ZipEntry> entries, const std::string& comment = std::string());

// Raw deflate of `data`; the CRC-32 of ZIP.
std::string ZipRawDeflate(const std::string& data, int level = 9);
uint32_t ZipCrc32(const std::string& data);

// Bytes that deflate cannot shrink (a fixed pseudo-random sequence), and
// text that it can.
std::string ZipNoise(size_t n, uint32_t seed = 1);
std::string ZipText(size_t n);

// Little-endian fields, appended or put in place.
void ZipAppendLE16(std::string& out, uint16_t v);
void ZipAppendLE32(std::string& out, uint32_t v);
void ZipPutLE16(std::string& out, size_t at, uint16_t v);
void ZipPutLE32(std::string& out, size_t at, uint32_t v);

#endif
