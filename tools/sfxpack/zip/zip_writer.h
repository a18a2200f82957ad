// SPDX-License-Identifier: Zlib
// One-member ZIP archives in PKWARE's format, as a payload record carries
// them: local header, data, central directory header, end record; the member
// deflated with libdeflate, or stored when deflating does not make it smaller.
// A big file's member is written in pieces: its local header first (sizes
// patched in afterwards), then its data as independently deflated chunks
// joined into one ordinary deflate stream, then the directory. The
// compressor is deflate_backend's.
#ifndef SFXPACK_ZIP_WRITER_H
#define SFXPACK_ZIP_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "sfxpack/zip/deflate_backend.h"

namespace sfxpack {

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

// ---- a member written in pieces ---------------------------------------------

// The local header and name of a deflated member (CRC-32 and compressed
// size as `m` has them; a streamed member knows them only at its end and
// patches them in at ZIP_LOCAL_CRC_OFS and ZIP_LOCAL_COMPRESSED_OFS).
std::vector<unsigned char> ZipLocalHeader(const std::string& name, const ZipMemberInfo& m, uint16_t dosDate,
                                          uint16_t dosTime);
// The central directory header and the end record of a one-member archive
// whose local header is at 0 and whose data ends at `centralOffset`.
std::vector<unsigned char> ZipTrailer(const std::string& name, const ZipMemberInfo& m, uint16_t dosDate,
                                      uint16_t dosTime, uint32_t centralOffset);

// The CRC-32 of a's bytes followed by b's, from the two and the length of
// b's.
uint32_t CombineCrc32(uint32_t a, uint32_t b, uint64_t lengthOfB);  // lengthOfB below 2 GiB

// Room for the raw deflate of `n` bytes, whatever they are, plus the few
// bytes ContinueDeflateStream adds.
size_t DeflateBound(Deflater* d, size_t n);

// Let another deflate stream follow the complete one in buf[0..n): clear
// the final bit of its last block and end it on a byte boundary with an
// empty stored block (the way zlib's gzjoin joins streams). The chunk's own
// bytes decode as before; a stream that follows it must not refer back into
// it. Returns the new length (at most n + 5, which `room` must allow), or 0
// when buf does not hold exactly one sound stream. *unusedBits, when given,
// gets the number of padding bits the stream's last byte had.
size_t ContinueDeflateStream(unsigned char* buf, size_t n, size_t room, int* unusedBits = nullptr);

}  // namespace sfxpack

#endif
