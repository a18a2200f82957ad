// The ZIP writer.
//
// Format notes: version needed 2.0 for deflate, 1.0 for stored; version made
// by 2.0 on FAT (host 0), so that readers take the low byte of the external
// attributes as DOS attributes (0x20, archive). No data descriptor, no extra
// fields, no UTF-8 flag: the name is in the package's code page.
#include "sfxpack/zip_writer.h"

#ifdef _WIN32
#include <zlib.h>
#else
#include <libdeflate.h>
#endif

#include <cstring>

#include "base/little_endian.h"

namespace sfxpack {
namespace {

const uint32_t LOCAL_SIGNATURE = 0x04034B50;
const uint32_t CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t END_SIGNATURE = 0x06054B50;
const uint16_t VERSION_MADE_BY_FAT_20 = 20;
const uint16_t VERSION_NEEDED_DEFLATE = 20;
const uint16_t VERSION_NEEDED_STORED = 10;

void Put16(std::vector<unsigned char>& v, uint16_t x) {
    unsigned char b[2];
    WriteLE16(b, x);
    v.insert(v.end(), b, b + 2);
}
void Put32(std::vector<unsigned char>& v, uint32_t x) {
    unsigned char b[4];
    WriteLE32(b, x);
    v.insert(v.end(), b, b + 4);
}

// The run of fields that the local and the central header share, from
// "version needed to extract" to "extra field length", in APPNOTE's order.
void PutSharedFields(std::vector<unsigned char>& z, uint16_t needed, const ZipMemberInfo& m,
                     uint16_t dosTime, uint16_t dosDate, uint16_t nameLength) {
    Put16(z, needed);
    Put16(z, 0);  // flags
    Put16(z, m.method);
    Put16(z, dosTime);
    Put16(z, dosDate);
    Put32(z, m.crc32);
    Put32(z, m.compressedSize);
    Put32(z, m.uncompressedSize);
    Put16(z, nameLength);
    Put16(z, 0);  // extra field length
}

#ifdef _WIN32
uint32_t Crc32(const unsigned char* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt part = size > 0x40000000u ? 0x40000000u : (uInt)size;
        crc = crc32(crc, data, part);
        data += part;
        size -= part;
    }
    return (uint32_t)crc;
}
#else
uint32_t Crc32(const unsigned char* data, size_t size) { return libdeflate_crc32(0, data, size); }
#endif

}  // namespace

#ifdef _WIN32
struct Deflater {
    int level;
};

Deflater* NewDeflater(int level) { return new Deflater{level > 9 ? 9 : level}; }
void FreeDeflater(Deflater* d) { delete d; }

// Raw deflate into at most `room` bytes; 0 when it does not fit.
static size_t Deflate(Deflater* d, const unsigned char* in, size_t n, unsigned char* out, size_t room) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, d->level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = (uInt)n;
    z.next_out = out;
    z.avail_out = (uInt)room;
    int rc = deflate(&z, Z_FINISH);
    size_t made = rc == Z_STREAM_END ? room - z.avail_out : 0;
    (void)deflateEnd(&z);
    return made;
}
#else
Deflater* NewDeflater(int level) { return libdeflate_alloc_compressor(level); }
void FreeDeflater(Deflater* d) { libdeflate_free_compressor(d); }

static size_t Deflate(Deflater* d, const unsigned char* in, size_t n, unsigned char* out, size_t room) {
    return libdeflate_deflate_compress(d, in, n, out, room);
}
#endif

uint64_t ZipOverhead(size_t nameLength) {
    return ZIP_LOCAL_HEADER_SIZE + ZIP_CENTRAL_HEADER_SIZE + ZIP_END_RECORD_SIZE + 2 * (uint64_t)nameLength;
}

std::vector<unsigned char> BuildOneMemberZip(const std::string& name, const unsigned char* data,
                                             size_t size, uint16_t dosDate, uint16_t dosTime,
                                             Deflater* compressor, ZipMemberInfo* info) {
    ZipMemberInfo m;
    m.crc32 = Crc32(data, size);
    m.uncompressedSize = (uint32_t)size;
    // Deflate into less room than the data takes: when it does not fit,
    // deflating does not pay and the member is stored.
    std::vector<unsigned char> packed;
    size_t packedSize = 0;
    if (size > 1) {
        packed.resize(size - 1);
        packedSize = Deflate(compressor, data, size, packed.data(), packed.size());
    }
    const unsigned char* body = data;
    size_t bodySize = size;
    m.method = ZIP_METHOD_STORED;
    if (packedSize > 0) {
        m.method = ZIP_METHOD_DEFLATED;
        body = packed.data();
        bodySize = packedSize;
    }
    m.compressedSize = (uint32_t)bodySize;
    uint16_t needed = m.method == ZIP_METHOD_DEFLATED ? VERSION_NEEDED_DEFLATE : VERSION_NEEDED_STORED;
    uint16_t nameLength = (uint16_t)name.size();

    std::vector<unsigned char> z;
    z.reserve(ZipOverhead(name.size()) + bodySize);
    Put32(z, LOCAL_SIGNATURE);
    PutSharedFields(z, needed, m, dosTime, dosDate, nameLength);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), body, body + bodySize);

    uint32_t centralOffset = (uint32_t)z.size();
    Put32(z, CENTRAL_SIGNATURE);
    Put16(z, VERSION_MADE_BY_FAT_20);
    PutSharedFields(z, needed, m, dosTime, dosDate, nameLength);
    Put16(z, 0);  // comment length
    Put16(z, 0);  // disk number start
    Put16(z, 0);  // internal attributes
    Put32(z, ZIP_ATTRIBUTE_ARCHIVE);
    Put32(z, 0);  // local header offset
    z.insert(z.end(), name.begin(), name.end());
    uint32_t centralSize = (uint32_t)z.size() - centralOffset;

    Put32(z, END_SIGNATURE);
    Put16(z, 0);  // this disk
    Put16(z, 0);  // disk of the central directory
    Put16(z, 1);  // entries on this disk
    Put16(z, 1);  // entries in all
    Put32(z, centralSize);
    Put32(z, centralOffset);
    Put16(z, 0);  // comment length
    if (info) *info = m;
    return z;
}

}  // namespace sfxpack
