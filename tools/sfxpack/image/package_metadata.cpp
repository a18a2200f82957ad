// SPDX-License-Identifier: Zlib
// Encoding and decoding the metadata resource (format notes in the header).
#include "sfxpack/image/package_metadata.h"

#include <cstring>

#include "sfxpack/base/byte_cursor.h"
#include "sfxpack/os/codepage.h"
#include "sfxpack/image/pe_resources.h"

namespace sfxpack {

// Turns a package's metadata into the bytes of one resource and back, and settles the code page in
// which the package's names are read. The bytes are a magic, a format version and a run of fields,
// each a 16-bit tag, a 32-bit length and the value. EncodeMetadata builds each value in a writer
// of its own, since the length goes before it; DecodeMetadata walks the fields and hands
// DecodeField a reader confined to one value. ReadPackageMetadata finds the resource in an image,
// and ReadIdentity weighs the stored code page against one the caller gives.
const char kMetadataResourceName[] = "SFXPACKMETA";

namespace {

const char MAGIC[8] = {'S', 'F', 'X', 'P', 'M', 'E', 'T', 'A'};

// The numbers are stored in packages, so an existing one must not change its meaning. A new field
// takes a new number, which DecodeField passes over where it is not known.
enum Tag : uint16_t {
    TAG_CODE_PAGE = 1,
    TAG_TOOL_VERSION = 2,
    TAG_SOURCE_EPOCH = 3,
    TAG_RECORD_DIGEST = 4,
    TAG_RECORD_CRCS = 5,
    TAG_CHUNK_INDEX = 6
};

// The length counts the value alone, not the tag and the length themselves: the code page field
// takes 2 + 4 + 4 = 10 bytes.
void Field(ByteWriter& w, uint16_t tag, const ByteWriter& value) {
    w.U16(tag);
    w.U32((uint32_t)value.size());
    w.Append(value.bytes);
}

// Entries follow one another without a total: record, chunk size, chunk count, then the offsets of
// all chunks but the first. The reader is a copy, so the caller's own place does not move.
bool DecodeChunks(ByteReader r, std::vector<ChunkIndexEntry>* out, std::string* error) {
    while (r.remaining() > 0) {
        ChunkIndexEntry e;
        uint32_t count;
        if (!r.U32(&e.record) || !r.U32(&e.chunkSize) || !r.U32(&count)) break;
        if (count < 1 || e.chunkSize < 1) {
            *error = "chunk index: record " + std::to_string(e.record) + " has no chunks or a chunk size of 0";
            return false;
        }
        // An equal number is refused too, so a record has one entry at most.
        if (!out->empty() && e.record <= out->back().record) {
            *error = "chunk index: records out of order";
            return false;
        }
        if ((uint64_t)(count - 1) * 4 > r.remaining()) break;
        e.offsets.resize(count);
        // The first chunk starts at 0 and its offset is not stored: a count of 3 is followed by
        // two offsets.
        e.offsets[0] = 0;
        for (uint32_t i = 1; i < count; ++i) {
            r.U32(&e.offsets[i]);
            // As the comparison begins with that 0, a stored offset can be neither 0 nor a repeat
            // of the one before.
            if (e.offsets[i] <= e.offsets[i - 1]) {
                *error = "chunk index: record " + std::to_string(e.record) + ": chunk offsets not ascending";
                return false;
            }
        }
        out->push_back(std::move(e));
    }
    if (r.failed()) {
        *error = "chunk index: cut short";
        return false;
    }
    return true;
}

}  // namespace

// Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3. An empty record, or a chunk size of 0,
// counts as one chunk, which also keeps the division from a zero divisor. The result must fit in
// 32 bits.
uint32_t ChunkCount(uint64_t size, uint32_t chunkSize) {
    if (chunkSize == 0 || size == 0) return 1;
    return (uint32_t)((size + chunkSize - 1) / chunkSize);
}

std::vector<unsigned char> EncodeMetadata(const PackageMetadata& m) {
    ByteWriter w;
    w.Append(MAGIC, sizeof MAGIC);
    w.U16(METADATA_FORMAT_VERSION);
    ByteWriter v;
    v.U32(m.codePage);
    Field(w, TAG_CODE_PAGE, v);
    v = ByteWriter();
    v.Append(m.toolVersion.data(), m.toolVersion.size());
    Field(w, TAG_TOOL_VERSION, v);
    // The field is left out when there is no epoch, so that an epoch of 0 stays distinct from
    // none.
    if (m.haveEpoch) {
        v = ByteWriter();
        v.U64((uint64_t)m.sourceDateEpoch);
        Field(w, TAG_SOURCE_EPOCH, v);
    }
    v = ByteWriter();
    v.Append(m.recordDigest, SHA256_SIZE);
    Field(w, TAG_RECORD_DIGEST, v);
    v = ByteWriter();
    for (uint32_t crc : m.recordCrcs) v.U32(crc);
    Field(w, TAG_RECORD_CRCS, v);
    if (!m.chunks.empty()) {
        v = ByteWriter();
        // Written in the order given; the entries must already ascend by record, or DecodeChunks
        // refuses them.
        for (const ChunkIndexEntry& e : m.chunks) {
            v.U32(e.record);
            v.U32(e.chunkSize);
            // An entry without offsets is written as a single chunk, because the reader refuses a
            // count of 0. The loop starts at 1, as the first offset is implied.
            uint32_t count = e.offsets.empty() ? 1 : (uint32_t)e.offsets.size();
            v.U32(count);
            for (uint32_t i = 1; i < count; ++i) v.U32(e.offsets[i]);
        }
        Field(w, TAG_CHUNK_INDEX, v);
    }
    return w.bytes;
}

namespace {

// The magic and the format version this sfxpack reads.
bool DecodeHeader(ByteReader& r, std::string* error) {
    std::string magic;
    uint16_t version = 0;
    if (!r.Bytes(sizeof MAGIC, &magic) || std::memcmp(magic.data(), MAGIC, sizeof MAGIC) != 0) {
        *error = "not sfxpack metadata (no magic)";
        return false;
    }
    if (!r.U16(&version)) {
        *error = "metadata cut short";
        return false;
    }
    // Older versions are refused as well as newer ones. A field added under a new tag needs no new
    // version, since unknown tags are skipped.
    if (version != METADATA_FORMAT_VERSION) {
        *error = "metadata format version " + std::to_string(version) + ", this sfxpack reads " +
                 std::to_string((int)METADATA_FORMAT_VERSION);
        return false;
    }
    return true;
}

// The fields the metadata must have.
struct Seen {
    bool codePage = false, digest = false;
};

// One field's value into `out`; a tag this sfxpack does not know (a later
// field) is skipped.
bool DecodeField(uint16_t tag, ByteReader& v, uint32_t length, PackageMetadata* out, Seen* seen, std::string* error) {
    // Gives false in every case, so that a field can set the reason and return in one statement.
    auto wrongSize = [&](const char* what) {
        *error = std::string("metadata: the ") + what + " field has " + std::to_string(length) + " bytes";
        return false;
    };
    switch (tag) {
    case TAG_CODE_PAGE:
        if (length != 4) return wrongSize("code page");
        v.U32(&out->codePage);
        seen->codePage = true;
        return true;
    case TAG_TOOL_VERSION:
        v.Bytes(length, &out->toolVersion);
        return true;
    case TAG_SOURCE_EPOCH: {
        if (length != 8) return wrongSize("SOURCE_DATE_EPOCH");
        uint64_t t;
        v.U64(&t);
        out->haveEpoch = true;
        // The field holds the bits of the signed value, so a time before 1970 comes back negative.
        out->sourceDateEpoch = (int64_t)t;
        return true;
    }
    case TAG_RECORD_DIGEST:
        // Must come before the copy, which takes SHA256_SIZE bytes whatever the field's length.
        if (length != SHA256_SIZE) return wrongSize("record digest");
        std::memcpy(out->recordDigest, v.here(), SHA256_SIZE);
        seen->digest = true;
        return true;
    case TAG_RECORD_CRCS:
        // Four bytes for each CRC: 12 bytes give 3, and an empty field gives an empty list.
        if (length % 4 != 0) return wrongSize("record CRC");
        out->recordCrcs.resize(length / 4);
        for (uint32_t& crc : out->recordCrcs) v.U32(&crc);
        return true;
    case TAG_CHUNK_INDEX:
        // Entries are added to those already in out, so a second index field would have to go on
        // with higher record numbers.
        return DecodeChunks(v, &out->chunks, error);
    default:
        return true;
    }
}

}  // namespace

bool DecodeMetadata(const unsigned char* data, size_t size, PackageMetadata* out, std::string* error) {
    *out = PackageMetadata();
    ByteReader r(data, size);
    if (!DecodeHeader(r, error)) return false;
    Seen seen;
    while (r.remaining() > 0) {
        uint16_t tag;
        uint32_t length;
        // The length is compared only once both reads have succeeded, and before a reader is made
        // from it, so that v cannot reach past the resource.
        if (!r.U16(&tag) || !r.U32(&length) || length > r.remaining()) {
            *error = "metadata cut short (a field runs past its end)";
            return false;
        }
        ByteReader v(r.here(), length);
        // Moves past the whole value whatever DecodeField reads of it, so a skipped field does not
        // shift the next one.
        r.Skip(length);
        if (!DecodeField(tag, v, length, out, &seen, error)) return false;
    }
    // Checked after the loop, as the fields may come in any order. When both are missing, the code
    // page is the one named.
    if (!seen.codePage || !seen.digest) {
        *error = std::string("metadata without its ") + (seen.codePage ? "record digest" : "code page");
        return false;
    }
    return true;
}

// False has two meanings: with an empty error the image has no metadata, with a reason it has some
// that does not decode. ReadIdentity relies on this to report damage only in the second case.
bool ReadPackageMetadata(const unsigned char* image, size_t size, PackageMetadata* out, std::string* error) {
    ResourceLocation loc;
    std::string none;
    if (!FindNamedResource(image, size, METADATA_RESOURCE_TYPE, kMetadataResourceName, &loc, &none)) {
        error->clear();
        return false;
    }
    return DecodeMetadata(image + loc.fileOffset, loc.size, out, error);
}

void ReadIdentity(const unsigned char* file, size_t size, int givenCodePage, PackageIdentity* out) {
    *out = PackageIdentity();
    std::string why;
    out->metadataFound = ReadPackageMetadata(file, size, &out->metadata, &why);
    if (!out->metadataFound && !why.empty()) out->metadataProblem = "the package's metadata is damaged: " + why;
    // 0 means that none was given. A given code page goes before the stored one, even when the
    // metadata reads well.
    if (givenCodePage != 0) {
        out->codePage = givenCodePage;
        out->codePageSource = CODE_PAGE_GIVEN;
    } else if (out->metadataFound && CodePageSupported((int)out->metadata.codePage)) {
        out->codePage = (int)out->metadata.codePage;
        out->codePageSource = CODE_PAGE_STORED;
    } else if (out->metadataFound) {
        // The metadata still counts as found; codePage and codePageSource keep the values that a
        // new PackageIdentity has.
        out->metadataProblem = "the package's names are in code page " + std::to_string(out->metadata.codePage) +
                               ", which this sfxpack does not read; read as 1252";
    }
}

}  // namespace sfxpack
