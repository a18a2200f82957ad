// One-member ZIP archives in PKWARE's format, as a payload record carries
// them: local header, data, central directory header, end record; the member
// deflated with libdeflate, or stored when deflating does not make it smaller.
#ifndef SFXPACK_ZIP_WRITER_H
#define SFXPACK_ZIP_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

// The compressor: libdeflate, or zlib's deflate where there is no libdeflate
// (the Windows build). Both write valid raw deflate data, not the same bytes.
#ifdef _WIN32
namespace sfxpack {
struct Deflater;
}
#else
struct libdeflate_compressor;
namespace sfxpack {
typedef ::libdeflate_compressor Deflater;
}
#endif

namespace sfxpack {

// Levels 0..12; zlib takes 9 for those above 9. Null when out of memory.
Deflater* NewDeflater(int level);
void FreeDeflater(Deflater* d);

enum {
    ZIP_METHOD_STORED = 0,
    ZIP_METHOD_DEFLATED = 8,
    ZIP_ATTRIBUTE_ARCHIVE = 0x20,
    ZIP_LOCAL_HEADER_SIZE = 30,
    ZIP_CENTRAL_HEADER_SIZE = 46,
    ZIP_END_RECORD_SIZE = 22
};

// The archive bytes around a member of `nameLength` bytes and `dataLength`
// bytes of data: what storing costs at most.
uint64_t ZipOverhead(size_t nameLength);

struct ZipMemberInfo {
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
};

// Build the archive of one member named `name` (code-page bytes, no
// directory) holding `data`, with the MS-DOS date and time given. The
// compressor is the caller's (compressors are not shared between threads).
// `data` must be below 4 GiB.
std::vector<unsigned char> BuildOneMemberZip(const std::string& name, const unsigned char* data,
                                             size_t size, uint16_t dosDate, uint16_t dosTime,
                                             Deflater* compressor, ZipMemberInfo* info);

}  // namespace sfxpack

#endif
