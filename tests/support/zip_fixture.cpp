// SPDX-License-Identifier: Zlib
// The in-test ZIP writer (see zip_fixture.h).
#include "tests/support/zip_fixture.h"

#include <zlib.h>

#include <stdexcept>

// Writes ZIP archives in memory, with enough control over the fields to make inconsistent ones.
// ZipStored or ZipDeflated fills an entry, and ZipBuild then writes local headers with their data,
// the central directory and the end record. The local pass must come first, because it stores in
// each entry the offset that its central header repeats. The Append functions grow the string,
// while the Put functions overwrite bytes already there.
void ZipAppendLE16(std::string& out, uint16_t v) {
    out.push_back((char)(v & 0xFF));
    out.push_back((char)(v >> 8));
}
void ZipAppendLE32(std::string& out, uint32_t v) {
    ZipAppendLE16(out, (uint16_t)(v & 0xFFFF));
    ZipAppendLE16(out, (uint16_t)(v >> 16));
}

void ZipPutLE16(std::string& out, size_t at, uint16_t v) {
    out[at] = (char)(v & 0xFF);
    out[at + 1] = (char)(v >> 8);
}
void ZipPutLE32(std::string& out, size_t at, uint32_t v) {
    ZipPutLE16(out, at, (uint16_t)(v & 0xFFFF));
    ZipPutLE16(out, at + 2, (uint16_t)(v >> 16));
}

uint32_t ZipCrc32(const std::string& data) {
    return (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
}

std::string ZipRawDeflate(const std::string& data, int level) {
    z_stream z = {};
    // Negative window bits give a bare deflate stream without zlib header or checksum, the form
    // ZIP method 8 holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    int rc = deflate(&z, Z_FINISH);
    // Freed before the result is checked, so that the throw below does not leak the stream's
    // state.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

std::string ZipNoise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    // The added 1 lets seed 0 start at 1; from 0 the shifts and XORs would yield nothing but
    // zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = (char)(x >> 24);
    }
    return s;
}

std::string ZipText(size_t n) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog 0123456789\n";
    std::string s;
    s.reserve(n);
    // The running number keeps the repeats from being identical; the last round may overshoot `n`,
    // and the resize cuts it.
    for (size_t i = 0; s.size() < n; ++i) {
        s += kWords;
        s += std::to_string(i);
    }
    s.resize(n);
    return s;
}

ZipEntry ZipStored(const std::string& name, const std::string& content) {
    ZipEntry e;
    e.name = name;
    e.data = content;
    e.crc = ZipCrc32(content);
    e.compressedSize = (uint32_t)content.size();
    e.uncompressedSize = (uint32_t)content.size();
    return e;
}

ZipEntry ZipDeflated(const std::string& name, const std::string& content, int level) {
    // The CRC and uncompressed size keep describing the original content; only what compression
    // changes is replaced.
    ZipEntry e = ZipStored(name, content);
    e.method = 8;
    e.data = ZipRawDeflate(content, level);
    e.compressedSize = (uint32_t)e.data.size();
    return e;
}

void ZipAppendLocal(std::string& out, ZipEntry& e) {
    // The flag decides, not whether `localName` is empty, so a local name can differ from the
    // central one or have no bytes.
    const std::string& name = e.localNameSet ? e.localName : e.name;
    e.localHeaderOffset = (uint32_t)out.size();
    ZipAppendLE32(out, 0x04034B50);
    ZipAppendLE16(out, 20);
    ZipAppendLE16(out, e.flags);
    ZipAppendLE16(out, e.method);
    ZipAppendLE16(out, e.modTime);
    ZipAppendLE16(out, e.modDate);
    ZipAppendLE32(out, e.crc);
    ZipAppendLE32(out, e.compressedSize);
    ZipAppendLE32(out, e.uncompressedSize);
    ZipAppendLE16(out, (uint16_t)name.size());
    ZipAppendLE16(out, (uint16_t)e.localExtra.size());
    out += name;
    out += e.localExtra;
    out += e.data;
}

void ZipAppendCentral(std::string& out, const ZipEntry& e) {
    ZipAppendLE32(out, 0x02014B50);
    ZipAppendLE16(out, 20);
    ZipAppendLE16(out, 20);
    ZipAppendLE16(out, e.flags);
    ZipAppendLE16(out, e.method);
    ZipAppendLE16(out, e.modTime);
    ZipAppendLE16(out, e.modDate);
    ZipAppendLE32(out, e.crc);
    ZipAppendLE32(out, e.compressedSize);
    ZipAppendLE32(out, e.uncompressedSize);
    ZipAppendLE16(out, (uint16_t)e.name.size());
    ZipAppendLE16(out, (uint16_t)e.centralExtra.size());
    ZipAppendLE16(out, (uint16_t)e.comment.size());
    ZipAppendLE16(out, 0);
    ZipAppendLE16(out, 0);
    ZipAppendLE32(out, e.externalAttributes);
    ZipAppendLE32(out, e.localHeaderOffset);
    out += e.name;
    out += e.centralExtra;
    out += e.comment;
}

void ZipAppendEnd(std::string& out, uint32_t centralOffset, uint16_t entries, uint32_t centralSize,
                  const std::string& comment) {
    ZipAppendLE32(out, 0x06054B50);
    ZipAppendLE16(out, 0);
    ZipAppendLE16(out, 0);
    // Entries on this disk, then in all: the same number for a single-disk archive.
    ZipAppendLE16(out, entries);
    ZipAppendLE16(out, entries);
    ZipAppendLE32(out, centralSize);
    ZipAppendLE32(out, centralOffset);
    ZipAppendLE16(out, (uint16_t)comment.size());
    out += comment;
}

// Takes the entries by value, since the local pass writes offsets into them. For one stored member
// `a` of 3 bytes, without extra fields or comments, the local part is 30 + 1 + 3 = 34 bytes, so
// the directory starts at 34, and its 46 + 1 bytes put the end record at 81.
ZipImage ZipBuild(std::vector<ZipEntry> entries, const std::string& comment) {
    ZipImage z;
    for (ZipEntry& e : entries) ZipAppendLocal(z.bytes, e);
    z.centralOffset = (uint32_t)z.bytes.size();
    for (const ZipEntry& e : entries) {
        z.centralOffsets.push_back((uint32_t)z.bytes.size());
        ZipAppendCentral(z.bytes, e);
    }
    z.endOffset = (uint32_t)z.bytes.size();
    ZipAppendEnd(z.bytes, z.centralOffset, (uint16_t)entries.size(), z.endOffset - z.centralOffset, comment);
    return z;
}
