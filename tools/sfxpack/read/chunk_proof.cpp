// SPDX-License-Identifier: Zlib
// Proving a chunk index (the rules are in the header's notes).
//
// Every build judges a chunk with the same inflater (chunk_inflate.h),
// which says whether the chunk ends exactly where the rules want it to end.
// A chunk it refuses is walked again with zlib's Z_BLOCK, which returns at
// every block boundary and says whether the block that ended was final and
// how many bits of the last byte it left, to say how the chunk breaks the
// rules.
#include "sfxpack/read/chunk_proof.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "sfxpack/zip/zip_writer.h"

namespace sfxpack {

uint64_t ChunkCompressedMost(uint32_t chunkSize) { return (uint64_t)chunkSize + chunkSize / 8 + 4096; }

ChunkSpan ChunkAt(const ChunkIndexEntry& m, uint64_t compressedSize, uint64_t uncompressedSize, uint32_t k) {
    ChunkSpan c;
    c.last = (size_t)k + 1 == m.offsets.size();
    c.from = m.offsets[k];
    c.to = c.last ? compressedSize : m.offsets[k + 1];
    c.outAt = (uint64_t)k * m.chunkSize;
    c.outSize = (size_t)std::min<uint64_t>(m.chunkSize, uncompressedSize - std::min(uncompressedSize, c.outAt));
    return c;
}

std::string ChunkIndexMisfit(const ChunkIndexEntry& m, const ZipEntry& e, uint64_t dataStart, uint64_t archiveSize) {
    if (e.method != ZIP_METHOD_DEFLATED) return "the member is not deflated";
    if (e.flags & ZIP_FLAG_ENCRYPTED) return "the member is encrypted";
    if (m.chunkSize == 0 || m.chunkSize > CHUNK_SIZE_CAP)
        return "chunk size " + std::to_string(m.chunkSize) + " is outside 1.." + std::to_string(CHUNK_SIZE_CAP);
    const uint64_t count = m.offsets.size();
    if (count == 0 || count != ChunkCount(e.uncompressedSize, m.chunkSize))
        return std::to_string(count) + " chunks of " + std::to_string(m.chunkSize) + " bytes cannot hold the " +
               std::to_string(e.uncompressedSize) + " bytes the archive records";
    if (dataStart > archiveSize || archiveSize - dataStart < e.compressedSize)
        return "the member's data reaches past its archive";
    if (m.offsets[0] != 0) return "the first chunk does not start at the member's data";
    const uint64_t most = ChunkCompressedMost(m.chunkSize);
    for (uint32_t k = 0; k < count; ++k) {
        ChunkSpan c = ChunkAt(m, e.compressedSize, e.uncompressedSize, k);
        if (c.to <= c.from || c.to > e.compressedSize)
            return "chunk " + std::to_string(k + 1) + " lies outside the member's compressed data";
        uint64_t n = c.to - c.from;
        if (n > most || (uint64_t)c.outSize > n * DEFLATE_RATIO_MAX)
            return "chunk " + std::to_string(k + 1) + " has " + std::to_string(n) + " compressed bytes for " +
                   std::to_string(c.outSize) + " output bytes";
    }
    return "";
}

void ChunkBuffers::Reserve(size_t n, size_t outSize) {
    // Grown in steps of the builder's chunk size, so that a thread holds at
    // most one buffer per size it has met.
    auto grow = [](std::unique_ptr<unsigned char[]>* buf, size_t* room, size_t need) {
        if (need <= *room) return;
        size_t step = CHUNK_SIZE;
        size_t size = (need + step - 1) / step * step;
        buf->reset(new unsigned char[size]);
        *room = size;
    };
    grow(&in, &inRoom, n == 0 ? 1 : n);
    grow(&out, &outRoom, outSize == 0 ? 1 : outSize);
}

const char* InnerChunkFault(const unsigned char* in, size_t n, unsigned char* out, size_t outSize) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, RAW_DEFLATE_WINDOW_BITS) != Z_OK) return "inflate could not start";
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = (uInt)n;
    z.next_out = out;
    z.avail_out = (uInt)outSize;
    const char* fault = nullptr;
    for (;;) {
        int rc = inflate(&z, Z_BLOCK);
        if (rc == Z_STREAM_END) {
            fault = "it holds a final block";
            break;
        }
        if (rc != Z_OK) {
            fault = rc == Z_DATA_ERROR ? "it does not inflate on its own"
                    : z.avail_out == 0 ? "it inflates to more bytes than its share"
                                       : "it ends inside a block";
            break;
        }
        if (!(z.data_type & 128)) {  // stopped inside a block: out of input or of room
            if (z.avail_out == 0 && z.avail_in > 0) continue;  // an end-of-block code may still follow
            fault = z.avail_in == 0 ? "it ends inside a block" : "it inflates to more bytes than its share";
            break;
        }
        // At a block boundary; 64: the block that ended was final.
        if (z.data_type & 64) {
            fault = "it holds a final block";
            break;
        }
        if (z.avail_in > 0) continue;
        if ((z.data_type & 7) != 0) fault = "its last block does not end on a byte boundary";
        else if (z.avail_out != 0) fault = "it inflates to fewer bytes than its share";
        break;
    }
    (void)inflateEnd(&z);
    return fault;
}

bool InflateProvedChunk(ChunkBuffers& b, size_t n, const ChunkSpan& c, std::string* why) {
    if (b.inflater == nullptr) {
        if (why) *why = "no memory to inflate it";
        return false;
    }
    const ChunkInflated r = c.last ? InflateStreamEnd(b.inflater, b.in.get(), n, b.out.get(), c.outSize)
                                   : InflateBlocks(b.inflater, b.in.get(), n, b.out.get(), c.outSize);
    if (r == ChunkInflated::Exactly) return true;
    if (why == nullptr) return false;
    if (c.last) {
        *why = "it does not inflate on its own to its share, ending the stream on its last byte";
        return false;
    }
    if (const char* fault = InnerChunkFault(b.in.get(), n, b.out.get(), c.outSize)) *why = fault;
    else if (r == ChunkInflated::Fewer) *why = "it inflates to fewer bytes than its share";
    else if (r == ChunkInflated::More) *why = "it inflates to more bytes than its share";
    else *why = "it does not inflate on its own";
    return false;
}

std::string ProveMemberChunks(const PackageSource& src, uint64_t archiveBase, uint64_t archiveSize,
                              const ZipEntry& e, const ChunkIndexEntry& m) {
    ZipSpan zip{&src, archiveBase, archiveSize};
    uint64_t start;
    if (!ZipDataStart(zip, e, &start)) return "the member's local header is outside its archive";
    std::string misfit = ChunkIndexMisfit(m, e, start, archiveSize);
    if (!misfit.empty()) return misfit;
    ChunkBuffers b;
    uint32_t crc = 0;
    for (uint32_t k = 0; k < m.offsets.size(); ++k) {
        ChunkSpan c = ChunkAt(m, e.compressedSize, e.uncompressedSize, k);
        size_t n = (size_t)(c.to - c.from);
        b.Reserve(n, c.outSize);
        std::string why;
        if (!src.ReadAt(archiveBase + start + c.from, b.in.get(), n)) return "the member's data cannot be read";
        if (!InflateProvedChunk(b, n, c, &why)) return "chunk " + std::to_string(k + 1) + ": " + why;
        uint32_t part = ZipCrc32(b.out.get(), c.outSize);
        crc = k == 0 ? part : CombineCrc32(crc, part, c.outSize);
    }
    if (crc != e.crc32) return "the chunks inflate to bytes whose CRC-32 is not the member's";
    return "";
}

}  // namespace sfxpack
