// SPDX-License-Identifier: Zlib
// The ZIP reading of verify, list and extract, in bounded pieces.
#include "sfxpack/read/zip_inspect.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/zip_format.h"
#include "base/little_endian.h"

namespace sfxpack {
namespace {

// The piece of member data read and inflated at a time.
enum { READ_PIECE = 1 << 18 };

}  // namespace

namespace {

// The archive's last bytes, read at once: the end record is searched there,
// and in the archives sfxpack writes the central directory lies there too.
struct Tail {
    std::vector<unsigned char> bytes;
    uint64_t start = 0;  // of bytes[0], in the archive
    // n bytes from `at`, from the tail where it holds them.
    bool Read(const ZipSpan& zip, uint64_t at, unsigned char* buf, size_t n) const {
        size_t span = bytes.size();
        if (at >= start && at - start <= span && span - (at - start) >= n) {
            std::memcpy(buf, &bytes[(size_t)(at - start)], n);
            return true;
        }
        return at <= zip.size && zip.size - at >= n && zip.source->ReadAt(zip.base + at, buf, n);
    }
};

// The central directory's offset from the end record, searched backwards in
// the archive's last EOCD_SEARCH_SPAN bytes; false with the walk's problem in `d`.
bool FindCentralDirectory(const ZipSpan& zip, Tail* tail, uint64_t* offset, ZipDirectory* d) {
    size_t span = (size_t)std::min<uint64_t>(zip.size, EOCD_SEARCH_SPAN);
    tail->bytes.resize(span);
    tail->start = zip.size - span;
    if (!zip.source->ReadAt(zip.base + tail->start, tail->bytes.data(), span)) {
        d->walkProblem = "the archive cannot be read";
        return false;
    }
    int32_t found = ZipLastEndRecord(tail->bytes.data(), (uint32_t)span);
    d->endFound = found >= 0;
    if (!d->endFound) {
        d->walkProblem = "no end of central directory record in the last " + std::to_string(EOCD_SEARCH_SPAN) + " bytes";
        return false;
    }
    size_t endAt = (size_t)found;
    // The reader takes the offset of the central directory and nothing else.
    if (span - endAt < ZIP_EOCD_READ_SIZE) {
        d->walkProblem = "end record cut short";
        return false;
    }
    *offset = ReadLE32(&tail->bytes[endAt + ZIP_EOCD_CD_OFFSET_OFS]);
    return true;
}

// One central directory header at *pos (the directory so far in `d`): the
// entry, *pos moved past it. 1 for an entry, 0 where the walk ends quietly (the end record, the end of
// the archive), -1 with the walk's problem in `d`.
int ReadCentralHeader(const ZipSpan& zip, const Tail& tail, uint64_t* pos, ZipEntry* e, ZipDirectory* d) {
    const uint64_t size = zip.size;
    unsigned char h[ZIP_CDH_SIZE];
    if (*pos > size || size - *pos < ZIP_SIG_SIZE) return 0;  // end of file ends the walk quietly
    if (!tail.Read(zip, *pos, h, ZIP_SIG_SIZE)) {
        d->walkProblem = "the archive cannot be read";
        return -1;
    }
    int step = ZipWalkStep(h);
    if (step == ZIP_WALK_ENDS) return 0;
    if (step == ZIP_WALK_BROKEN) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "bad central directory signature at offset %llu", (unsigned long long)*pos);
        d->walkProblem = msg;
        return -1;
    }
    if (size - *pos < ZIP_CDH_SIZE || !tail.Read(zip, *pos, h, ZIP_CDH_SIZE)) {
        d->walkProblem = "central directory header cut short";
        return -1;
    }
    if (d->entries.size() == ARCHIVE_MEMBER_MAX) {
        d->walkProblem = "more than " + std::to_string(ARCHIVE_MEMBER_MAX) + " members";
        return -1;
    }
    e->flags = ReadLE16(h + ZIP_CDH_FLAGS_OFS);
    e->method = ReadLE16(h + ZIP_CDH_METHOD_OFS);
    e->modTime = ReadLE16(h + ZIP_CDH_TIME_OFS);
    e->modDate = ReadLE16(h + ZIP_CDH_DATE_OFS);
    e->crc32 = ReadLE32(h + ZIP_CDH_CRC_OFS);
    e->compressedSize = ReadLE32(h + ZIP_CDH_COMPRESSED_OFS);
    e->uncompressedSize = ReadLE32(h + ZIP_CDH_UNCOMPRESSED_OFS);
    e->externalAttributes = ReadLE32(h + ZIP_CDH_EXTERNAL_ATTR_OFS);
    e->localHeaderOffset = ReadLE32(h + ZIP_CDH_LOCAL_OFS);
    uint64_t nameLength = ReadLE16(h + ZIP_CDH_NAME_LEN_OFS);
    uint64_t rest = nameLength + ReadLE16(h + ZIP_CDH_EXTRA_LEN_OFS) + ReadLE16(h + ZIP_CDH_COMMENT_LEN_OFS);
    e->name.resize((size_t)nameLength);
    if (size - *pos - ZIP_CDH_SIZE < rest || !tail.Read(zip, *pos + ZIP_CDH_SIZE, (unsigned char*)&e->name[0], (size_t)nameLength)) {
        d->walkProblem = "central directory header cut short";
        return -1;
    }
    *pos += ZIP_CDH_SIZE + rest;
    return 1;
}

}  // namespace

ZipDirectory ReadZipDirectory(const ZipSpan& zip) {
    ZipDirectory d;
    Tail tail;
    uint64_t pos;
    if (!FindCentralDirectory(zip, &tail, &pos, &d)) return d;
    for (;;) {
        ZipEntry e;
        if (ReadCentralHeader(zip, tail, &pos, &e, &d) != 1) return d;
        d.entries.push_back(e);
    }
}

ZipDirectory ReadZipDirectory(const unsigned char* data, size_t size) {
    PackageSource memory(data, size);
    return ReadZipDirectory(ZipSpan{&memory, 0, size});
}

bool ZipEntrySupported(const ZipEntry& e) {
    return ZipMemberHasDecompressor(e.flags, e.method) != 0;
}

bool ZipDataStart(const ZipSpan& zip, const ZipEntry& e, uint64_t* start) {
    unsigned char h[ZIP_LOCAL_SIZE];
    uint64_t lfh = e.localHeaderOffset;
    if (lfh > zip.size || zip.size - lfh < ZIP_LOCAL_SIZE || !zip.source->ReadAt(zip.base + lfh, h, ZIP_LOCAL_SIZE))
        return false;
    *start = lfh + ZIP_LOCAL_SIZE + ZipLocalHeaderTail(h);
    return true;
}

bool ZipLocalUncompressedSize(const ZipSpan& zip, const ZipEntry& e, uint32_t* size) {
    unsigned char h[ZIP_LOCAL_SIZE];
    uint64_t lfh = e.localHeaderOffset;
    if (lfh > zip.size || zip.size - lfh < ZIP_LOCAL_SIZE || !zip.source->ReadAt(zip.base + lfh, h, ZIP_LOCAL_SIZE))
        return false;
    if (ReadLE16(h + ZIP_LOCAL_FLAGS_OFS) & ZIP_FLAG_DATA_DESCRIPTOR) return false;
    *size = ReadLE32(h + ZIP_LOCAL_UNCOMPRESSED_OFS);
    return true;
}

namespace {

using Sink = std::function<void(const unsigned char*, size_t)>;

// `take` stored bytes from `at`.
void ReadStored(const ZipSpan& zip, uint64_t at, uint64_t take, const Sink& sink, ZipMemberCheck* c) {
    std::vector<unsigned char> in(READ_PIECE);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t done = 0; done < take;) {
        size_t n = (size_t)std::min<uint64_t>(in.size(), take - done);
        if (!zip.source->ReadAt(at + done, in.data(), n)) {
            c->problem = "the archive cannot be read";
            return;
        }
        crc = crc32_z(crc, in.data(), n);
        if (sink) sink(in.data(), n);
        done += n;
    }
    c->crc32 = (uint32_t)crc;
    c->size = take;
}

// The `take` deflate bytes from `at` inflated; the stream must end within
// them.
void ReadDeflated(const ZipSpan& zip, uint64_t at, uint64_t take, const Sink& sink, ZipMemberCheck* c) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, RAW_DEFLATE_WINDOW_BITS) != Z_OK) {
        c->problem = "inflate could not start";
        return;
    }
    std::vector<unsigned char> in(READ_PIECE), out(READ_PIECE);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t handed = 0;
    int rc = Z_OK;
    for (;;) {
        if (zs.avail_in == 0 && handed < take) {
            size_t n = (size_t)std::min<uint64_t>(in.size(), take - handed);
            if (!zip.source->ReadAt(at + handed, in.data(), n)) {
                rc = Z_ERRNO;
                break;
            }
            zs.next_in = in.data();
            zs.avail_in = (uInt)n;
            handed += n;
        }
        zs.next_out = out.data();
        zs.avail_out = (uInt)out.size();
        rc = inflate(&zs, Z_NO_FLUSH);
        size_t produced = out.size() - zs.avail_out;
        crc = crc32_z(crc, out.data(), produced);
        if (sink && produced > 0) sink(out.data(), produced);
        c->size += produced;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (produced == 0 && zs.avail_in == 0 && handed == take) break;
    }
    inflateEnd(&zs);
    c->crc32 = (uint32_t)crc;
    if (rc != Z_STREAM_END)
        c->problem = rc == Z_DATA_ERROR ? "deflate data damaged"
                     : rc == Z_ERRNO    ? "the archive cannot be read"
                                        : "deflate data cut short";
}

}  // namespace

ZipMemberCheck ReadZipMember(const ZipSpan& zip, const ZipEntry& e, const Sink& sink) {
    ZipMemberCheck c;
    uint64_t start;
    if (!ZipDataStart(zip, e, &start)) {
        c.problem = "local header outside the archive";
        return c;
    }
    // Like the reader, hand over no more than the archive holds.
    uint64_t available = start > zip.size ? 0 : zip.size - start;
    uint64_t take = e.compressedSize < available ? e.compressedSize : available;
    uint64_t at = zip.base + std::min(start, zip.size);
    if (e.method == ZIP_METHOD_STORED) ReadStored(zip, at, take, sink, &c);
    else ReadDeflated(zip, at, take, sink, &c);
    return c;
}

ZipMemberCheck CheckZipMember(const ZipSpan& zip, const ZipEntry& e) {
    ZipMemberCheck c = ReadZipMember(zip, e);
    if (c.problem.empty() && e.method == ZIP_METHOD_STORED && c.size < e.compressedSize)
        c.problem = "stored data cut short";
    if (c.problem.empty() && c.crc32 != e.crc32) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "CRC-32 %08X, the archive says %08X", c.crc32, e.crc32);
        c.problem = msg;
    }
    return c;
}

ZipMemberCheck CheckZipMember(const unsigned char* data, size_t size, const ZipEntry& e) {
    PackageSource memory(data, size);
    return CheckZipMember(ZipSpan{&memory, 0, size}, e);
}

}  // namespace sfxpack
